#pragma once

#include "qt_printers.h"

#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <experimental/source_location>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace vx::test {

// Runs the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// How long test::await lets a task run before it fails the test: far above
// any task the tests run (the longest, a silent /24 sweep, takes about 17 s),
// far below the CTest timeout, which would say nothing about where it hung.
inline constexpr std::chrono::milliseconds kAwaitDeadline{60000};

// Thrown by test::await when the deadline passed; not a std::exception, so no
// EXPECT_THROW of the tests can mistake it for the failure it expects.
struct AwaitDeadlinePassed {};

// Where test::await was called. The experimental one because libstdc++ builds
// std::source_location on a builtin that clang 14, the front end of
// clang-tidy here, lacks; this one gives the same file and line on both.
using SourceLocation = std::experimental::source_location;

namespace detail {

// Shared with the coroutine that waits for the task: it may still be
// suspended when await gives up, and must not reach into a gone stack frame.
template <typename T> struct AwaitState {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
};
template <> struct AwaitState<void> {
    std::exception_ptr failure;
    bool done = false;
};

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T>& task, std::shared_ptr<AwaitState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            state->result.emplace(co_await task);
    } catch (...) {
        state->failure = std::current_exception();
    }
    state->done = true;
}

template <typename T>
std::shared_ptr<AwaitState<T>> run(QCoro::Task<T>& task, std::chrono::milliseconds deadline,
                                   const SourceLocation& where) {
    auto state = std::make_shared<AwaitState<T>>();
    // A task dropped unfinished runs on to its end (QCoro), so giving up at
    // the deadline leaves nothing dangling: the state is shared.
    [[maybe_unused]] QCoro::Task<void> waiting = settle(task, state);
    if (!QTest::qWaitFor([&] { return state->done; }, static_cast<int>(deadline.count()))) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "test::await: the task was not done after " << deadline.count()
            << " ms; it hangs, or this test needs a longer deadline";
        throw AwaitDeadlinePassed{};
    }
    if (state->failure)
        std::rethrow_exception(state->failure);
    return state;
}

} // namespace detail

// Runs the event loop until the task is done and gives its result, also for
// results that cannot be default-constructed. Failures propagate (QCoro's own
// waitFor would wait forever for a task that throws); a task still running
// at the deadline fails the test where it was awaited.
template <typename T>
T await(QCoro::Task<T>& task, std::chrono::milliseconds deadline = kAwaitDeadline,
        SourceLocation where = SourceLocation::current()) {
    return std::move(*detail::run(task, deadline, where)->result);
}
inline void await(QCoro::Task<void>& task, std::chrono::milliseconds deadline = kAwaitDeadline,
                  SourceLocation where = SourceLocation::current()) {
    detail::run(task, deadline, where);
}
template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds deadline = kAwaitDeadline,
        SourceLocation where = SourceLocation::current()) {
    return await(task, deadline, where);
}

} // namespace vx::test
