#pragma once

#include "qt_printers.h"

#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace vx::test {

// Runs the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Runs the event loop until the task is done and gives its result, also for
// results that cannot be default-constructed. Failures propagate (QCoro's own
// waitFor would wait forever for a task that throws).
template <typename T>
T await(QCoro::Task<T>& task) {
    std::optional<T> result;
    std::exception_ptr failure;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}
inline void await(QCoro::Task<void>& task) {
    std::exception_ptr failure;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    if (failure)
        std::rethrow_exception(failure);
}
template <typename T>
T await(QCoro::Task<T>&& task) {
    return await(task);
}

} // namespace vx::test
