#pragma once

#include "core/cancellation.h"
#include "platform/deadline.h"

#include <QLoggingCategory>
#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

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

// How a task bounded by within() went: its value or what it threw once
// done; not done when the limit came first.
template <typename T> struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
};

namespace detail {
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Settled<T>> outcome,
                         QPointer<Deadline> deadline) {
    try {
        outcome->value.emplace(co_await task);
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->done = true;
    if (deadline)
        deadline->end();
}
} // namespace detail

// Waits for the task at most the limit, and no longer than until the token
// (when given) is cancelled; the outcome is not done when the limit or the
// cancel came first. The task itself runs on to its end either way.
template <typename T>
QCoro::Task<std::shared_ptr<Settled<T>>> within(QCoro::Task<T> task,
                                                std::chrono::milliseconds limit,
                                                std::shared_ptr<Cancellation> cancellation = {}) {
    auto deadline = std::make_unique<Deadline>(limit);
    auto outcome = std::make_shared<Settled<T>>();
    // Left to finish on its own: QCoro frees a task's frame once it is done.
    [[maybe_unused]] auto detached =
        detail::settle(std::move(task), outcome, QPointer<Deadline>(deadline.get()));
    std::optional<Cancellation::ActionId> ending;
    if (cancellation)
        ending = cancellation->add([stop = QPointer<Deadline>(deadline.get())] {
            if (stop)
                stop->end();
        });
    // A token cancelled before this ends the deadline at once, unheard.
    if (!outcome->done && !deadline->hasEnded()) {
        auto ended = qCoro(deadline.get(), &Deadline::ended);
        co_await ended;
    }
    if (ending)
        cancellation->remove(*ending);
    co_return outcome;
}

} // namespace vx
