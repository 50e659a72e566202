#include "url_opener.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace vx::host {
namespace {

enum class Opener { NotStarted, Failed, Succeeded, StillRunning };

// Starts xdg-open with the address as its one argument (no shell), its
// standard streams on /dev/null, so nothing reaches our console.
pid_t startOpener(QByteArray address) {
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&streams, STDOUT_FILENO, STDERR_FILENO);
    char program[] = "xdg-open";
    char* argv[] = {program, address.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, program, &streams, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&streams);
    return failed ? -1 : pid;
}

Opener exitOf(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Opener::Succeeded : Opener::Failed;
}

// Waits at most the settle time for the opener to end. Blocks: call it off
// the GUI thread.
Opener settle(pid_t pid, std::chrono::milliseconds settle) {
    int status = 0;
    // Called through syscall(): the C library's header declares it without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd ready{pidfd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(settle.count()));
        ::close(pidfd);
        if (polled == 0)
            return Opener::StillRunning;
        return ::waitpid(pid, &status, 0) == pid ? exitOf(status) : Opener::Failed;
    }
    // A kernel without process descriptors: look in short slices.
    for (auto waited = std::chrono::milliseconds(0); waited < settle; waited += std::chrono::milliseconds(20)) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return exitOf(status);
        if (ended < 0)
            return Opener::Failed;
        ::usleep(20'000);
    }
    return Opener::StillRunning;
}

} // namespace

QCoro::Task<bool> DesktopUrlOpener::openExternal(QUrl url) {
    QPromise<bool> promise;
    QFuture<bool> answer = promise.future();
    promise.start();
    std::thread([promise = std::move(promise), address = url.toEncoded(), wait = m_settle]() mutable {
        const pid_t pid = startOpener(address);
        const Opener outcome = pid < 0 ? Opener::NotStarted : settle(pid, wait);
        promise.addResult(outcome == Opener::Succeeded || outcome == Opener::StillRunning);
        promise.finish();
        if (outcome == Opener::StillRunning)
            ::waitpid(pid, nullptr, 0); // reaped whenever the browser lets it go
    }).detach();
    co_return co_await answer;
}

} // namespace vx::host
