/*
 * Tests the ICMP method channel's handler and the probe engine under it without sending packets. A
 * factory handed to `ProbeBookkeeping` builds `FakeExchange` objects, which wait on eventfds until
 * the test calls `FakeEngine::release` or a cancellation stops them. Requests go in through a real
 * `MethodChannel`, and the answers mostly land in slots that the tests poll while the event loop
 * runs. The exchanges and the test share one `FakeEngine`, which is changed under its mutex, while
 * `active` belongs to the main thread.
 */
#include "host/icmp/icmp_dispatch.h"
#include "test_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

// Probes that wait on a descriptor of their own, as real ones wait on their
// socket, and answer when the test says so; they keep track of how many run
// at once.
struct FakeEngine {
    std::mutex mutex;
    bool released = false;
    // Counts exchanges that have started and are not yet destroyed. `start` adds one and the
    // destructor takes one off without a check, so the count balances only if an exchange is
    // started exactly once.
    int running = 0;
    int maxRunning = 0;
    // Descriptors of the waiting exchanges. An exchange owns its descriptor and takes it off this
    // list under the mutex before closing it, so `release` never writes to a closed one.
    std::vector<int> waiting;

    // Sets the flag and wakes the listed probes under the same lock that `start` takes, so a probe
    // either sees the flag or has its descriptor in the list, and none is left waiting. It may be
    // called again: the fixture's destructor does so after tests that have already released.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        const std::uint64_t one = 1;
        for (const int fd : waiting)
            EXPECT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    int runningNow() {
        std::lock_guard lock(mutex);
        return running;
    }
};

class FakeExchange final : public ProbeExchange {
  public:
    FakeExchange(std::shared_ptr<FakeEngine> engine, ProbeCancellation& cancellation)
        : m_engine(std::move(engine)), m_cancellation(cancellation) {}
    ~FakeExchange() override {
        std::lock_guard lock(m_engine->mutex);
        --m_engine->running;
        std::erase(m_engine->waiting, m_fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Counts first, so that even a probe which ends at once shows in `maxRunning`. The
    // cancellation check comes before the release check: a probe cancelled in the queue reports
    // Cancelled when it finally starts, even if the engine has been released. An empty result
    // means that the probe now waits on its descriptor.
    std::optional<EchoOutcome> start() override {
        std::lock_guard lock(m_engine->mutex);
        m_engine->maxRunning = std::max(m_engine->maxRunning, ++m_engine->running);
        if (m_cancellation.isCancelled())
            return EchoOutcome{ProbeStatus::Cancelled, {}};
        if (m_engine->released)
            return reply();
        m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_engine->waiting.push_back(m_fd);
        return std::nullopt;
    }
    int fd() const override { return m_fd; }
    // An hour from whenever it is asked, so no test ends through a timeout.
    double deadline() const override { return monotonicSeconds() + 3600; }
    std::optional<EchoOutcome> onReady(bool) override { return reply(); }
    // The way out for a probe cancelled while it waits, as cancelling writes nothing to its
    // descriptor.
    std::optional<EchoOutcome> onTick(double) override {
        if (m_cancellation.isCancelled())
            return EchoOutcome{ProbeStatus::Cancelled, {}};
        return std::nullopt;
    }

  private:
    static EchoOutcome reply() { return {ProbeStatus::IcmpReply, 1.25}; }

    std::shared_ptr<FakeEngine> m_engine;
    // Not owned: the cancellation has to outlive the exchange.
    ProbeCancellation& m_cancellation;
    int m_fd = -1;
};

class IcmpDispatch : public ::testing::Test {
  protected:
    // The handler does not keep the bookkeeping alive by itself; the tests that drop `bookkeeping`
    // depend on this.
    IcmpDispatch() { channel.setMethodCallHandler(IcmpChannelHandler(bookkeeping)); }
    // Releasing comes first, because `waitForDone` would otherwise wait for probes that nothing
    // ends. `bookkeeping` is null after the tests that reset it.
    ~IcmpDispatch() override {
        engine->release();
        if (bookkeeping)
            bookkeeping->engine.waitForDone();
    }

    // The callback shares ownership of the slot, so an answer that arrives after the test has
    // dropped it still has somewhere to go. An empty slot means not answered yet.
    std::shared_ptr<std::optional<MethodResult>> send(const QString& method,
                                                      const QCborValue& argument) {
        auto slot = std::make_shared<std::optional<MethodResult>>();
        channel.invokeMethod(method, argument, [slot](MethodResult r) { *slot = std::move(r); });
        return slot;
    }
    MethodResult call(const QString& method, const QCborValue& argument) {
        auto slot = send(method, argument);
        EXPECT_TRUE(test::waitUntil([&] { return slot->has_value(); }));
        return slot->value_or(MethodResult::noHandler());
    }
    static QCborMap probe(const QString& id, const QString& ip = QStringLiteral("127.0.0.1")) {
        return {{QStringLiteral("id"), id}, {QStringLiteral("ip"), ip}};
    }
    static QString statusOf(const MethodResult& r) {
        return r.value.toMap().value(QStringLiteral("status")).toString();
    }

    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    // The factory captures its own copy of the pointer, not the fixture, so the fake engine lives
    // at least as long as the factory does.
    std::shared_ptr<ProbeBookkeeping> bookkeeping =
        std::make_shared<ProbeBookkeeping>([engine = engine](const QString&, ProbeCancellation& c) {
            return std::make_unique<FakeExchange>(engine, c);
        });
    BinaryMessenger messenger;
    MethodChannel channel{&messenger, QStringLiteral("icmp")};
};

TEST_F(IcmpDispatch, MalformedRequestsGetTheirErrorReply) {
    engine->release();
    const QString twentyDigits = QStringLiteral("12345678901234567890");
    struct Case {
        const char* what;
        const char* method;
        QCborValue argument;
        const char* message; // nullptr: accepted
    };
    // The message tells which check refused the request. A wrong shape, a missing id or a value
    // that is not text gives `Missing request`, and the shape is checked before the method name,
    // as the `ping` case shows. A missing ip, or an id that is not 1 to 20 ASCII digits, gives
    // `Invalid request`. The address check has its own message: 223 passes as a first octet, while
    // 0 and 224 do not.
    const Case cases[] = {
        {"no argument", "probe", QCborValue(nullptr), "Missing request"},
        {"a list", "probe", QCborArray{QStringLiteral("id")}, "Missing request"},
        {"id as a number", "probe",
         QCborMap{{QStringLiteral("id"), 7}, {QStringLiteral("ip"), QStringLiteral("1.2.3.4")}},
         "Missing request"},
        {"a non-text extra value", "probe",
         QCborMap{{QStringLiteral("id"), QStringLiteral("1")},
                  {QStringLiteral("ip"), QStringLiteral("1.2.3.4")},
                  {QStringLiteral("x"), true}},
         "Missing request"},
        {"no id", "probe", QCborMap{{QStringLiteral("ip"), QStringLiteral("1.2.3.4")}},
         "Missing request"},
        {"other method without argument", "ping", QCborValue(nullptr), "Missing request"},
        {"cancel without id", "cancel", QCborMap{}, "Missing request"},
        {"no ip", "probe", QCborMap{{QStringLiteral("id"), QStringLiteral("1")}},
         "Invalid request"},
        {"21-digit id", "probe", probe(twentyDigits + QStringLiteral("1")), "Invalid request"},
        {"letter in id", "probe", probe(QStringLiteral("12a")), "Invalid request"},
        {"empty id", "probe", probe(QString()), "Invalid request"},
        {"id with a line break", "probe", probe(QStringLiteral("12\n")), "Invalid request"},
        {"non-ASCII digit id", "probe", probe(QStringLiteral("١٢")), "Invalid request"},
        {"leading zero", "probe", probe(QStringLiteral("1"), QStringLiteral("192.168.01.10")),
         "Canonical IPv4 required"},
        {"three pieces", "probe", probe(QStringLiteral("1"), QStringLiteral("192.168.1")),
         "Canonical IPv4 required"},
        {"trailing dot", "probe", probe(QStringLiteral("1"), QStringLiteral("192.168.1.10.")),
         "Canonical IPv4 required"},
        {"first octet 0", "probe", probe(QStringLiteral("1"), QStringLiteral("0.1.2.3")),
         "Canonical IPv4 required"},
        {"multicast", "probe", probe(QStringLiteral("1"), QStringLiteral("224.0.0.1")),
         "Canonical IPv4 required"},
        {"octet above 255", "probe", probe(QStringLiteral("1"), QStringLiteral("256.1.1.1")),
         "Canonical IPv4 required"},
        {"sign", "probe", probe(QStringLiteral("1"), QStringLiteral("+1.2.3.4")),
         "Canonical IPv4 required"},
        {"blank", "probe", probe(QStringLiteral("1"), QStringLiteral(" 1.2.3.4")),
         "Canonical IPv4 required"},
        {"20-digit id", "probe", probe(twentyDigits, QStringLiteral("1.2.3.4")), nullptr},
        {"highest unicast", "probe", probe(QStringLiteral("2"), QStringLiteral("223.255.255.255")),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MethodResult result = call(QString::fromLatin1(c.method), c.argument);
        if (c.message) {
            ASSERT_TRUE(result.isError());
            EXPECT_EQ(result.code, QStringLiteral("invalid"));
            EXPECT_EQ(result.message, QString::fromLatin1(c.message));
            EXPECT_TRUE(result.details.isNull());
        } else {
            ASSERT_TRUE(result.isSuccess());
            EXPECT_EQ(statusOf(result), QStringLiteral("ICMP reply"));
            EXPECT_EQ(result.value.toMap().value(QStringLiteral("rttMs")).toDouble(), 1.25);
        }
    }
    EXPECT_EQ(call(QStringLiteral("ping"), probe(QStringLiteral("1"))).kind,
              MethodResult::Kind::NotImplemented);
    // Cancelling an id that is not active succeeds with null, and doing it twice changes nothing,
    // so a caller may cancel without knowing whether the answer has already come.
    for (const char* id : {"999", "999"}) {
        const MethodResult cancel = call(QStringLiteral("cancel"),
                                         QCborMap{{QStringLiteral("id"), QString::fromLatin1(id)}});
        EXPECT_TRUE(cancel.isSuccess());
        EXPECT_TRUE(cancel.value.isNull());
    }
    EXPECT_TRUE(bookkeeping->active.isEmpty());
}

TEST_F(IcmpDispatch, AcceptsThirtyTwoRunsSixteenAndRefusesTheRestAsBusy) {
    std::vector<std::shared_ptr<std::optional<MethodResult>>> accepted;
    for (int i = 1; i <= 32; ++i)
        accepted.push_back(send(QStringLiteral("probe"), probe(QString::number(i))));
    ASSERT_TRUE(test::waitUntil([&] { return bookkeeping->active.size() == 32; }));
    ASSERT_TRUE(test::waitUntil([&] { return engine->runningNow() == 16; }));

    // Id 33 is new and id 5 is already active; with 32 accepted, both get the same busy reply. It
    // is a success with a status and no rttMs, unlike the cancelled reply, which carries a null
    // rttMs.
    for (const QCborMap& extra : {probe(QStringLiteral("33")), probe(QStringLiteral("5"))}) {
        const MethodResult busy = call(QStringLiteral("probe"), extra);
        ASSERT_TRUE(busy.isSuccess());
        EXPECT_EQ(busy.value.toMap(),
                  (QCborMap{{QStringLiteral("status"), QStringLiteral("Probe busy")}}));
    }
    for (const auto& slot : accepted)
        EXPECT_FALSE(slot->has_value());

    engine->release();
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(accepted.begin(), accepted.end(),
                           [](auto& s) { return s->has_value(); });
    }));
    for (const auto& slot : accepted)
        EXPECT_EQ(statusOf(**slot), QStringLiteral("ICMP reply"));
    // The peak over the whole test so far, so it also covers the queued probes that started after
    // the release.
    EXPECT_EQ(engine->maxRunning, 16);
    EXPECT_TRUE(bookkeeping->active.isEmpty());
    EXPECT_EQ(statusOf(call(QStringLiteral("probe"), probe(QStringLiteral("5")))),
              QStringLiteral("ICMP reply"))
        << "an answered id is accepted again";
}

TEST_F(IcmpDispatch, CancelReachesRunningAndQueuedProbes) {
    std::map<int, std::shared_ptr<std::optional<MethodResult>>> answers;
    for (int i = 1; i <= 20; ++i)
        answers[i] = send(QStringLiteral("probe"), probe(QString::number(i)));
    ASSERT_TRUE(test::waitUntil([&] { return engine->runningNow() == 16; }));

    // 17 to 20 wait in the queue; once 3, which runs, is cancelled they run in
    // its place and stop at their first check.
    const std::vector<int> cancelled = {17, 18, 19, 20, 3};
    for (const int id : cancelled)
        EXPECT_TRUE(
            call(QStringLiteral("cancel"), QCborMap{{QStringLiteral("id"), QString::number(id)}})
                .isSuccess());
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(cancelled.begin(), cancelled.end(),
                           [&](int id) { return answers[id]->has_value(); });
    }));
    for (const int id : cancelled) {
        EXPECT_EQ((*answers[id])->value.toMap(),
                  (QCborMap{{QStringLiteral("status"), QStringLiteral("Cancelled")},
                            {QStringLiteral("rttMs"), QCborValue(nullptr)}}));
    }
    // Probe 1 was not cancelled and must still wait, which shows that the cancels did not spill
    // over to it.
    EXPECT_FALSE(answers[1]->has_value());
    engine->release();
    ASSERT_TRUE(test::waitUntil([&] { return answers[16]->has_value(); }));
    EXPECT_EQ(statusOf(**answers[16]), QStringLiteral("ICMP reply"));
}

TEST_F(IcmpDispatch, AnswersArriveOnTheMainThreadAfterTheIdLeftActive) {
    engine->release();
    // Seen where the handler answers: the messenger would move an answer
    // given on any thread to its own.
    const IcmpChannelHandler handler(bookkeeping);
    // Both start with values that fail the checks at the end, so the test cannot pass if the
    // wrapped handler never answers. They are atomic because an answer on a wrong thread would
    // write them from there.
    std::atomic<QThread*> answeredOn = nullptr;
    std::atomic<bool> activeWhenAnswered = true;
    // Replaces the fixture's handler with one that looks at each answer before passing it on. The
    // inner callback copies `answer`, since it can run after this call has returned, when the
    // reference may be dead.
    channel.setMethodCallHandler(
        [&](const MethodCall& call, const MethodChannel::ResultCallback& answer) {
            handler(call, [&, answer](MethodResult r) {
                answeredOn = QThread::currentThread();
                // `active` is the main thread's; an answer from elsewhere fails above.
                if (QThread::currentThread() == QCoreApplication::instance()->thread())
                    activeWhenAnswered = bookkeeping->active.contains(QStringLiteral("42"));
                answer(std::move(r));
            });
        });
    std::optional<MethodResult> again;
    channel.invokeMethod(
        QStringLiteral("probe"), probe(QStringLiteral("42")), [&](const MethodResult&) {
            // Reacting to the answer with the same id is never refused as a duplicate.
            channel.invokeMethod(QStringLiteral("probe"), probe(QStringLiteral("42")),
                                 [&](const MethodResult& r) { again = r; });
        });
    ASSERT_TRUE(test::waitUntil([&] { return again.has_value(); }));
    EXPECT_EQ(answeredOn.load(), QThread::currentThread());
    EXPECT_FALSE(activeWhenAnswered.load());
    EXPECT_EQ(statusOf(*again), QStringLiteral("ICMP reply"));
}

TEST_F(IcmpDispatch, OutstandingProbesOutliveTheWindowAndLaterCallsAreRefused) {
    auto answer = send(QStringLiteral("probe"), probe(QStringLiteral("7")));
    ASSERT_TRUE(test::waitUntil([&] { return engine->runningNow() == 1; }));
    std::weak_ptr<ProbeBookkeeping> weak = bookkeeping;
    bookkeeping.reset(); // the window closes
    EXPECT_FALSE(weak.expired()) << "the accepted probe holds the bookkeeping";

    // While a probe holds it, the bookkeeping still serves calls.
    EXPECT_TRUE(
        call(QStringLiteral("cancel"), QCborMap{{QStringLiteral("id"), QStringLiteral("7")}})
            .isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(statusOf(**answer), QStringLiteral("Cancelled"));
    EXPECT_TRUE(test::waitUntil([&] { return weak.expired(); }));

    // The handler is still installed but its bookkeeping is gone, so even a well-formed request
    // gets the `Missing request` error.
    const MethodResult late = call(QStringLiteral("probe"), probe(QStringLiteral("8")));
    ASSERT_TRUE(late.isError());
    EXPECT_EQ(late.message, QStringLiteral("Missing request"));
}

TEST_F(IcmpDispatch, AbandonedProbesAreNotAnsweredAndLetGoOfTheBookkeeping) {
    std::vector<std::shared_ptr<std::optional<MethodResult>>> answers;
    for (int i = 1; i <= 20; ++i)
        answers.push_back(send(QStringLiteral("probe"), probe(QString::number(i))));
    // Sixteen run and four wait in the queue.
    ASSERT_TRUE(test::waitUntil(
        [&] { return bookkeeping->active.size() == 20 && engine->runningNow() == 16; }));
    const std::weak_ptr<ProbeBookkeeping> weak = bookkeeping;

    // Without this the accepted probes would keep the bookkeeping alive after the reset, as the
    // test above shows. They have to let go at once, because no event loop runs before the check.
    bookkeeping->abandon(); // the program ends
    bookkeeping.reset();
    EXPECT_TRUE(weak.expired()) << "the undelivered answers keep the bookkeeping and its engine";
    test::waitUntil([] { return false; }, 100); // room for a stray answer
    for (const auto& answer : answers)
        EXPECT_FALSE(answer->has_value());
}

// Counts the queued calls that reach objects of the main thread, so a test can
// tell one call that carries many outcomes from one call per outcome.
class QueuedCallCounter : public QObject {
  public:
    // A filter on the application object sees the events of main-thread objects before they are
    // delivered. The count therefore already includes the queued call in which a callback runs.
    QueuedCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~QueuedCallCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

  protected:
    // Returning false lets the event go on to its receiver; true would swallow it and the outcomes
    // with it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

TEST(ProbeEngine, OutcomesReadyTogetherReachTheMainThreadInOneQueuedCall) {
    auto fakes = std::make_shared<FakeEngine>();
    ProbeEngine engine(kMaxRunningProbes, [fakes](const QString&, ProbeCancellation& c) {
        return std::make_unique<FakeExchange>(fakes, c);
    });
    QueuedCallCounter calls;
    std::vector<int> deliveredDuringCall;
    // Exactly as many as may run at once, so none waits in the queue and all can be released
    // together. Each callback notes the number of the queued call that delivered it.
    for (int i = 0; i < kMaxRunningProbes; ++i)
        engine.start(QStringLiteral("127.0.0.1"), std::make_shared<ProbeCancellation>(),
                     [&](EchoOutcome) { deliveredDuringCall.push_back(calls.count); });
    // The main thread stays away from its event loop until every outcome is
    // on its way, so all of them are ready at the same moment.
    for (int tries = 0; fakes->runningNow() < kMaxRunningProbes && tries < 500; ++tries)
        QThread::msleep(10);
    ASSERT_EQ(fakes->runningNow(), kMaxRunningProbes);
    fakes->release();
    // Waits for the probes to finish while the main thread's event loop stands still, so the
    // outcomes pile up undelivered.
    engine.waitForDone();
    EXPECT_TRUE(deliveredDuringCall.empty()) << "outcomes are delivered by the event loop";

    ASSERT_TRUE(test::waitUntil(
        [&] { return deliveredDuringCall.size() == std::size_t{kMaxRunningProbes}; }));
    // Equal entries mean one shared call. With a call for each outcome the counter would rise
    // between them and the entries would differ.
    EXPECT_EQ(std::count(deliveredDuringCall.begin(), deliveredDuringCall.end(),
                         deliveredDuringCall.front()),
              kMaxRunningProbes)
        << "one queued call carries every outcome";
}

} // namespace
