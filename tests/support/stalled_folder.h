#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <mutex>
#include <poll.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vx::test {

// A folder on a file system that takes every request and answers none, as a
// stalled network mount does: whatever reaches it (stat, open, mkdir…)
// waits in the kernel until release(), then fails. A real FUSE mount whose
// server only completes the handshake. Needs the right to mount; tests skip
// where it is missing. A watchdog releases it after a generous deadline, so
// a caller stuck on the test's own thread ends in a failure, not a hang.
class StalledFolder {
  public:
    StalledFolder() {
        if (!m_mountPoint.isValid()) {
            m_error = QStringLiteral("no temporary folder for the mount point");
            return;
        }
        m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fuse < 0) {
            m_error = QStringLiteral("cannot open /dev/fuse: ") +
                      QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const QByteArray options = QStringLiteral("fd=%1,rootmode=40000,user_id=%2,group_id=%3")
                                       .arg(m_fuse)
                                       .arg(::getuid())
                                       .arg(::getgid())
                                       .toLatin1();
        if (::mount("vx-stalled", QFile::encodeName(path()).constData(), "fuse",
                    MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            m_error = QStringLiteral("cannot mount a FUSE file system: ") +
                      QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_fuse);
            m_fuse = -1;
            return;
        }
        m_mounted = true;
        if (::pipe2(m_wake, O_CLOEXEC) != 0)
            std::abort();
        m_server = std::thread([this] { serve(); });
        m_watchdog = std::thread([this] {
            for (int i = 0; i < 300 && !m_released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!m_released) {
                m_releasedByWatchdog = true;
                m_released = true;
            }
            stopServing();
        });
    }
    ~StalledFolder() {
        release();
        if (m_watchdog.joinable())
            m_watchdog.join();
        if (m_mounted)
            ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }
    StalledFolder(const StalledFolder&) = delete;
    StalledFolder& operator=(const StalledFolder&) = delete;

    bool available() const { return m_mounted; }
    QString error() const { return m_error; }
    QString path() const { return m_mountPoint.path(); }

    // A request reached the file system and waits for an answer that has
    // not come.
    // Requests are left unread: one the server had read would hold its caller
    // past any kill (the kernel then waits for the answer uninterruptibly),
    // so a test killed by its time limit could never end.
    bool holding() const {
        if (!m_initialized || m_released)
            return false;
        pollfd waiting{m_fuse, POLLIN, 0};
        return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);
    }
    // The deadline ran out before the test released it.
    bool releasedByWatchdog() const { return m_releasedByWatchdog; }

    // Ends the stall: the connection is cut and every waiting request fails.
    void release() {
        m_released = true;
        stopServing();
    }

  private:
    void stopServing() {
        std::call_once(m_stopOnce, [this] {
            if (!m_mounted)
                return;
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
            m_server.join();
            // Closing the last descriptor of the connection aborts it.
            ::close(m_fuse);
            m_fuse = -1;
        });
    }

    // Completes the handshake and leaves every later request unread.
    void serve() {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
        for (;;) {
            pollfd fds[2] = {{m_fuse, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                return;
            const ssize_t n = ::read(m_fuse, buffer.data(), buffer.size());
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                    continue;
                return;
            }
            fuse_in_header header;
            std::memcpy(&header, buffer.data(), sizeof header);
            if (header.opcode != FUSE_INIT)
                continue;
            struct {
                fuse_out_header header;
                fuse_init_out init;
            } reply{};
            reply.header.len = sizeof reply;
            reply.header.unique = header.unique;
            reply.init.major = FUSE_KERNEL_VERSION;
            reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
            reply.init.max_write = 4096;
            reply.init.time_gran = 1;
            if (::write(m_fuse, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply))
                return;
            m_initialized = true;
            // From here on nothing is read: wait for the release alone.
            pollfd wake{m_wake[0], POLLIN, 0};
            while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
            }
            return;
        }
    }

    QTemporaryDir m_mountPoint;
    QString m_error;
    int m_fuse = -1;
    int m_wake[2] = {-1, -1};
    bool m_mounted = false;
    std::atomic<bool> m_initialized = false;
    std::atomic<bool> m_released = false;
    std::atomic<bool> m_releasedByWatchdog = false;
    std::once_flag m_stopOnce;
    std::thread m_server;
    std::thread m_watchdog;
};

} // namespace vx::test
