#pragma once

#include <QLoggingCategory>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace vx {

// What was thrown, in words for a log line.
QString describeFailure(const std::exception_ptr& failure);

// Writes one warning in the category: what failed (a short phrase such as
// "the sweep") and what was thrown. For a failure the caller handles by
// restoring its state: it is still told, never dropped in silence. Never
// throws, so that it cannot undo the restoring; call it once the state is
// sound again, since writing the line allocates.
void logFailure(const QLoggingCategory& category, const char* what,
                const std::exception_ptr& failure) noexcept;

namespace detail {
template <typename T>
QCoro::Task<void> watchDetached(QCoro::Task<T> task, const QLoggingCategory& category,
                                const char* what, std::function<void()> onFailure) {
    std::exception_ptr failure;
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (onFailure) {
        try {
            onFailure();
        } catch (...) {
            logFailure(category, "the cleanup after a failure", std::current_exception());
        }
    }
    logFailure(category, what, failure);
}
} // namespace detail

// Starts a task nobody waits for: fire-and-forget work started by a button
// or a signal. When an exception escapes it, onFailure runs to put the
// screen back in a sound state, and the exception is logged in the category.
// onFailure must itself check that what it touches is still there. The
// category is one of core/logging.h's and what a literal: both must outlive
// the task.
template <typename T>
void runDetached(QCoro::Task<T>&& task, const QLoggingCategory& category, const char* what,
                 std::function<void()> onFailure = {}) {
    // Left to finish on its own: QCoro frees a task's frame once it is done.
    [[maybe_unused]] auto watched =
        detail::watchDetached(std::move(task), category, what, std::move(onFailure));
}

} // namespace vx
