#include "host/desktop/url_opener.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace vx::host {
namespace {

enum class Opener { NotStarted, Failed, Succeeded, StillRunning };

// Starts xdg-open with the address as its one argument (no shell), its
// standard streams on /dev/null, so nothing reaches our console, and no other
// descriptor: whatever this program holds or inherited without close-on-exec
// stays out of the browser it may start.
pid_t startOpener(QByteArray address) {
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&streams, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&streams, STDERR_FILENO + 1);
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

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds timeLeft(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// The answer for an opener that has ended. If something else in the process
// reaped it first (ECHILD), its exit status is lost: one that outlived the
// settle time still counts as opened.
Opener reap(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    pid_t ended = -1;
    do
        ended = ::waitpid(pid, &status, 0);
    while (ended < 0 && errno == EINTR);
    if (ended == pid)
        return exitOf(status);
    return Clock::now() >= deadline ? Opener::StillRunning : Opener::Failed;
}

// Without a usable process descriptor: look in short slices.
Opener watchInSlices(pid_t pid, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return exitOf(status);
        if (ended < 0 && errno != EINTR)
            return Opener::Failed;
        ::usleep(20'000);
    }
    return Opener::StillRunning;
}

// Waits at most the settle time for the opener to end. Blocks: call it off
// the GUI thread.
Opener settle(pid_t pid, std::chrono::milliseconds settle) {
    const Clock::time_point deadline = Clock::now() + settle;
    // Called through syscall(): the C library's header declares it without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return watchInSlices(pid, deadline);
    int polled = -1;
    do {
        // A signal cuts the wait short: wait again for what is left.
        pollfd ready{pidfd, POLLIN, 0};
        polled = ::poll(&ready, 1, static_cast<int>(timeLeft(deadline).count()));
    } while (polled < 0 && errno == EINTR);
    ::close(pidfd);
    if (polled == 0)
        return Opener::StillRunning;
    return polled > 0 ? reap(pid, deadline) : watchInSlices(pid, deadline);
}

} // namespace

QCoro::Task<bool> DesktopUrlOpener::openExternal(QUrl url) {
    QPromise<bool> promise;
    QFuture<bool> answer = promise.future();
    promise.start();
    std::thread([promise = std::move(promise), address = url.toEncoded(),
                 wait = m_settle]() mutable {
        const pid_t pid = startOpener(address);
        const Opener outcome = pid < 0 ? Opener::NotStarted : settle(pid, wait);
        promise.addResult(outcome == Opener::Succeeded || outcome == Opener::StillRunning);
        promise.finish();
        if (outcome == Opener::StillRunning) {
            // Reaped whenever the browser lets it go.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }).detach();
    co_return co_await answer;
}

} // namespace vx::host
