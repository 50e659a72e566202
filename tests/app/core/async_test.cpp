/*
 * Exercises detached tasks and time-limited waits with small coroutines that succeed, fail or
 * answer late. For the detached ones, a Qt message handler installed for the length of a test
 * copies each log line into a vector reached through a global pointer, and the test then reads the
 * lines of one category. The waits are judged by their outcome and by the elapsed time, with
 * delays and limits set far enough apart to tell the possible endings from each other. Tasks that
 * a wait gave up on still run, so those tests stay until they have ended.
 */
#include "core/async.h"
#include "core/cancellation.h"
#include "core/logging.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace vx;
using namespace std::chrono_literals;

namespace {

struct LogLine {
    QtMsgType type;
    QString category;
    QString message;
};

// A Qt message handler is a plain function with no user data, so it finds the current capture
// through this pointer. It is null while no CapturedLog lives, and there is room for one capture
// at a time.
std::vector<LogLine>* g_lines = nullptr;

// Copies the category and the text at once, because the context's pointers need not outlast the
// call. A null category becomes an empty string.
void keepLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    g_lines->push_back(
        {type, QString::fromLatin1(context.category ? context.category : ""), message});
}

// Collects every log line while it lives.
class CapturedLog {
  public:
    CapturedLog() {
        // Set before the handler is installed: keepLine uses the pointer without checking it, and
        // a line may arrive as soon as the handler is in place.
        g_lines = &m_lines;
        m_previous = qInstallMessageHandler(keepLine);
    }
    ~CapturedLog() {
        // The reverse of the constructor's order, so that keepLine is out of use before its
        // pointer is cleared.
        qInstallMessageHandler(m_previous);
        g_lines = nullptr;
    }
    // Returns copies in the order they were logged, so a result does not change when more lines
    // come in.
    std::vector<LogLine> inCategory(const char* category) const {
        std::vector<LogLine> found;
        for (const LogLine& line : m_lines)
            if (line.category == QLatin1String(category))
                found.push_back(line);
        return found;
    }

  private:
    std::vector<LogLine> m_lines;
    QtMessageHandler m_previous = nullptr;
};

enum class Throws { StdException, Other };

// Fails after it has been suspended once, or at once: a detached task may
// fail either way.
QCoro::Task<void> failing(Throws what, bool afterSuspending) {
    if (afterSuspending)
        co_await QCoro::sleepFor(1ms);
    if (what == Throws::StdException)
        throw std::runtime_error("the host went away");
    // An int does not match a handler for std::exception, so this reaches only code that catches
    // everything.
    throw 7;
}

// Writes through the reference after its suspension, so the caller's flag has to live until the
// task has ended.
QCoro::Task<int> succeeding(bool& finished) {
    co_await QCoro::sleepFor(1ms);
    finished = true;
    co_return 1;
}

} // namespace

TEST(RunDetached, FailureIsLoggedInItsCategoryAndCleanupRuns) {
    const struct {
        Throws what;
        bool afterSuspending;
        const char* expected;
    } cases[] = {
        {Throws::StdException, true, "starting the sweep failed: the host went away"},
        {Throws::StdException, false, "starting the sweep failed: the host went away"},
        {Throws::Other, true,
         "starting the sweep failed: an exception that is not a std::exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // A new capture for each case, so the count of one line below is not disturbed by the case
        // before.
        CapturedLog log;
        int cleanups = 0;
        runDetached(failing(c.what, c.afterSuspending), vxSweep(), "starting the sweep",
                    [&] { ++cleanups; });
        ASSERT_TRUE(test::waitUntil([&] { return cleanups > 0; }))
            << "the caller's cleanup never ran";
        // Gives a second cleanup or a surplus log line the chance to appear before they are
        // counted; the wait above ends at the first cleanup.
        QCoreApplication::processEvents();
        EXPECT_EQ(cleanups, 1);
        const std::vector<LogLine> lines = log.inCategory("vx.sweep");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].type, QtWarningMsg);
        EXPECT_EQ(lines[0].message, QString::fromUtf8(c.expected));
    }
}

TEST(RunDetached, SuccessLogsNothingAndSkipsCleanup) {
    CapturedLog log;
    bool finished = false;
    bool cleanedUp = false;
    runDetached(succeeding(finished), vxExport(), "saving the CSV", [&] { cleanedUp = true; });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    // The flag is set before the task returns, so the events are run once more to let a wrongly
    // called cleanup or a stray log line show itself.
    QCoreApplication::processEvents();
    EXPECT_FALSE(cleanedUp);
    EXPECT_TRUE(log.inCategory("vx.export").empty());
}

// A cleanup that fails in turn is logged as well, and does not hide the
// task's own failure.
TEST(RunDetached, AFailingCleanupIsLoggedToo) {
    CapturedLog log;
    runDetached(failing(Throws::StdException, true), vxNetwork(), "refreshing",
                [] { throw std::runtime_error("the panel is half gone"); });
    // Waits for both lines, since a failing cleanup must not keep the task's own failure from
    // being logged.
    ASSERT_TRUE(test::waitUntil([&] { return log.inCategory("vx.network").size() == 2; }));
    const std::vector<LogLine> lines = log.inCategory("vx.network");
    // The cleanup's line comes first: the cleanup runs before the task's failure is written.
    EXPECT_EQ(lines[0].message,
              QStringLiteral("the cleanup after a failure failed: the panel is half gone"));
    EXPECT_EQ(lines[1].message, QStringLiteral("refreshing failed: the host went away"));
}

TEST(RunDetached, FailureWithoutCleanupIsStillLogged) {
    CapturedLog log;
    runDetached(failing(Throws::StdException, true), vxHostPing(), "resolving the host");
    // There is no cleanup to signal the end here, so the log line itself is what the test waits
    // for.
    ASSERT_TRUE(test::waitUntil([&] { return !log.inCategory("vx.hostping").empty(); }));
    EXPECT_EQ(log.inCategory("vx.hostping")[0].message,
              QStringLiteral("resolving the host failed: the host went away"));
}

namespace {

// Answers after the delay, or throws then.
QCoro::Task<int> answeringAfter(std::chrono::milliseconds delay, bool throws) {
    co_await QCoro::sleepFor(delay);
    if (throws)
        throw std::runtime_error("no answer");
    co_return 42;
}

} // namespace

TEST(Within, EndsAtTheTaskOrTheLimitWhicheverComesFirst) {
    // Fails when within waits for a task past its limit, ends early, or
    // loses what the task threw.
    struct Case {
        const char* what;
        std::chrono::milliseconds delay;
        bool throws;
        // Whether the task ends before the limit, be it with a value or by throwing.
        bool done;
    };
    // Against the limit of 200 ms, a task of 10 ms ends well inside and one of 600 ms well
    // outside.
    const Case cases[] = {
        {"answered in time", 10ms, false, true},
        {"failed in time", 10ms, true, true},
        {"answered too late", 600ms, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer clock;
        clock.start();
        const auto outcome = test::await(within(answeringAfter(c.delay, c.throws), 200ms));
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(outcome->done, c.done);
        // A task that threw in time is done but has no value: the second case gives true && !true,
        // which is false, and carries a failure instead.
        EXPECT_EQ(outcome->value.has_value(), c.done && !c.throws);
        EXPECT_EQ(bool(outcome->failure), c.throws);
        if (c.done) {
            EXPECT_LT(elapsed, 200) << "ended with the task, not at the limit";
        } else {
            EXPECT_GE(elapsed, 200) << "never before the limit";
        }
        // 500 ms lies between the limit of 200 and the late task's 600, so a wait that held on
        // until the task ended would fail here.
        EXPECT_LT(elapsed, 500) << "a late task does not hold the caller";
    }
    // The late task ends after its caller has gone on: nothing it touches
    // may be gone by then.
    QTest::qWait(600);
}

TEST(Within, ACancelledTokenEndsTheWaitBeforeTheLimit) {
    // Fails when within ignores the token, or, for a token cancelled before
    // it began, waits for an end that was already signalled.
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "cancelled before the wait" : "cancelled during the wait");
        // Shared with the timer's lambda below, which keeps the token alive until it fires.
        auto token = std::make_shared<Cancellation>();
        if (before)
            token->cancel();
        else
            QTimer::singleShot(50ms, [token] { token->cancel(); });
        QElapsedTimer clock;
        clock.start();
        const auto outcome = test::await(within(answeringAfter(800ms, false), 5000ms, token));
        // If the token were ignored, the task would answer after 800 ms, still under the 2000 ms
        // checked below; it is this flag that would show it.
        EXPECT_FALSE(outcome->done);
        EXPECT_LT(clock.elapsed(), 2000) << "ended by the cancel, not at the limit";
    }
    QTest::qWait(900); // the abandoned tasks end before the test goes
}
