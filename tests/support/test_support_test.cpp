#include "test_support.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using namespace vx;

namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds delay, bool* finished) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    *finished = true;
    co_return 7;
}

TEST(TestAwait, GivesTheResultOfATaskDoneInTime) {
    bool finished = false;
    EXPECT_EQ(test::await(answerAfter(10ms, &finished), 5000ms), 7);
    EXPECT_TRUE(finished);
}

// A hanging task fails the test where it is awaited, with a message, long
// before the CTest timeout; the task ends later without touching the gone
// frame of await (AddressSanitizer would say so).
TEST(TestAwait, FailsTheTestAtItsDeadlineInsteadOfHanging) {
    bool finished = false;
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROW(test::await(answerAfter(1500ms, &finished), 100ms), test::AwaitDeadlinePassed),
        "the task was not done after 100 ms");
    EXPECT_FALSE(finished);
    EXPECT_TRUE(test::waitUntil([&] { return finished; }, 5000)) << "the task ran on to its end";
}

} // namespace
