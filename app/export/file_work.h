#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vx {

// The threads that touch the file system for a save or a share. A folder on
// a slow disk or a network mount can stall any call for as long as it likes;
// on these threads it stalls neither the window nor the shared pool. Never
// destroyed: the program's exit does not wait for a write that may not return.
QThreadPool& fileWorkPool();

// Runs the blocking work on a file work thread and completes on the calling
// thread with its result, or fails there with its exception. The work gets
// only what it captures: nothing it reaches may belong to the GUI thread.
template <typename Work> QCoro::Task<std::invoke_result_t<Work>> runFileWork(Work work) {
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        QFuture<std::exception_ptr> running =
            QtConcurrent::run(&fileWorkPool(), [work = std::move(work)]() -> std::exception_ptr {
                try {
                    work();
                    return nullptr;
                } catch (...) {
                    return std::current_exception();
                }
            });
        const std::exception_ptr failure = co_await running;
        if (failure)
            std::rethrow_exception(failure);
    } else {
        struct Outcome {
            std::optional<Result> value;
            std::exception_ptr failure;
        };
        QFuture<Outcome> running =
            QtConcurrent::run(&fileWorkPool(), [work = std::move(work)]() -> Outcome {
                try {
                    return {work(), nullptr};
                } catch (...) {
                    return {std::nullopt, std::current_exception()};
                }
            });
        Outcome outcome = co_await running;
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        co_return std::move(*outcome.value);
    }
}

// Owns a POSIX descriptor and closes it on every way out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

// A failed system call on the path, with errno's text, for the log.
std::runtime_error systemError(const char* what, const QString& path);

// Writes every byte to the file, flushes it to storage and closes it;
// throws on any failure.
void writeFlushedAndClose(FileDescriptor& file, const QByteArray& bytes, const QString& path);

// Creates or replaces the file at the path with the bytes, flushed to
// storage, off the calling thread; a failed write leaves the old file in
// place. A symbolic link at the path is refused, never written through.
QCoro::Task<void> saveDocument(QString path, QByteArray bytes);

} // namespace vx
