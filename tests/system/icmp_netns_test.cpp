// The echo engine and the ICMP channel on real sockets, inside the network
// namespace that in_netns.sh made for this run. Only loopback and the veth
// subnet of that namespace are ever probed.
#include "host/icmp/icmp_dispatch.h"
#include "host/icmp/icmp_echo.h"
#include "host/icmp/probe_engine.h"
#include "test_support.h"

#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace vx;
using namespace vx::host;

namespace {

// Probes sent here stay open until their deadline or a cancel, which the timing, cancel and
// foreign-datagram tests rely on. If a host ever took this address, those tests would see a reply
// instead.
const QString kSilentAddress = QStringLiteral("10.213.0.77"); // on the veth subnet, held by nobody

// Gate for the tests that touch kernel network state. They change routes and the ping group range,
// so running them outside the private namespace would alter the machine's own network settings.
class InOwnNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running. An unset variable reads as
        // an empty string and skips as well.
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
    }
};

// The range is the lowest and highest group id allowed to open ping sockets. The local QFile
// flushes and closes as the function returns, so the bytes are handed over before the caller's
// next probe.
bool writePingGroupRange(const QByteArray& range) {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    return file.open(QIODevice::WriteOnly) && file.write(range) == range.size();
}

TEST_F(InOwnNamespace, LoopbackAnswersWithAPositiveRoundTrip) {
    ProbeCancellation cancellation;
    std::optional<double> rtt;
    EXPECT_EQ(statusText(echoProbe(QStringLiteral("127.0.0.1"), cancellation, rtt)),
              QStringLiteral("ICMP reply"));
    // An assertion rather than an expectation, because the next lines dereference the optional and
    // an empty one must not get that far.
    ASSERT_TRUE(rtt.has_value());
    EXPECT_GT(*rtt, 0.0);
    EXPECT_LT(*rtt, 1000.0);
    // Any loopback address answers, and the kernel's rewritten identifier is accepted.
    EXPECT_EQ(statusText(echoProbe(QStringLiteral("127.3.2.1"), cancellation, rtt)),
              QStringLiteral("ICMP reply"));
}

TEST_F(InOwnNamespace, AnAddressNobodyHoldsGivesNoResponseAfterTheWaitWindow) {
    ProbeCancellation cancellation;
    std::optional<double> rtt;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(statusText(echoProbe(kSilentAddress, cancellation, rtt)),
              QStringLiteral("No ICMP response"));
    EXPECT_FALSE(rtt.has_value());
    // The bounds bracket a wait of about one second: 950 ms leaves a little room for timer
    // rounding, 1500 ms leaves half a second for a busy machine.
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(InOwnNamespace, AClosedPingGroupRangeDeniesTheSocket) {
    // The low end is above the high end, so no group id fits and an unprivileged ping socket is
    // refused.
    ASSERT_TRUE(writePingGroupRange("1 0"));
    ProbeCancellation cancellation;
    std::optional<double> rtt;
    const QString status = statusText(echoProbe(QStringLiteral("127.0.0.1"), cancellation, rtt));
    // The range belongs to the whole namespace and outlives this test. It is opened again before
    // the result is checked, or later tests in the same run would be denied their sockets.
    ASSERT_TRUE(writePingGroupRange("0 2147483647"));
    EXPECT_EQ(status, QStringLiteral("ICMP socket permission denied"));
    EXPECT_FALSE(rtt.has_value());
}

TEST_F(InOwnNamespace, ACancelDuringTheWaitEndsTheProbePromptly) {
    ProbeCancellation cancellation;
    std::optional<double> rtt;
    // The explicit launch policy matters: a deferred task would start only at get(), after the
    // cancel, and never be cancelled while waiting. The lambda borrows cancellation and rtt. The
    // future is declared after them, so it is destroyed first and joins the thread while both
    // still exist.
    auto result = std::async(std::launch::async,
                             [&] { return echoProbe(kSilentAddress, cancellation, rtt); });
    // Puts the cancel well inside the wait of about a second, with some 700 ms left that an
    // unnoticed cancel would have to sit out.
    QThread::msleep(300);
    QElapsedTimer clock;
    clock.start();
    cancellation.cancel();
    const QString status = statusText(result.get());
    // Read after get() returns, so the figure spans the cancel, its detection and the end of the
    // thread. get() also makes it valid to read rtt from this thread.
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(status, QStringLiteral("Cancelled"));
    EXPECT_FALSE(rtt.has_value());
    EXPECT_LT(elapsed, 500) << "noticed within a poll slice, far inside the wait window";
    std::printf("cancel to answer: %lld ms\n", static_cast<long long>(elapsed));
}

TEST_F(InOwnNamespace, TheChannelAnswersARealProbe) {
    auto bookkeeping = std::make_shared<ProbeBookkeeping>();
    BinaryMessenger messenger;
    MethodChannel channel(&messenger, QStringLiteral("icmp"));
    channel.setMethodCallHandler(IcmpChannelHandler(bookkeeping));
    std::optional<MethodResult> reply;
    channel.invokeMethod(QStringLiteral("probe"),
                         QCborMap{{QStringLiteral("id"), QStringLiteral("1")},
                                  {QStringLiteral("ip"), QStringLiteral("127.0.0.1")}},
                         [&](const MethodResult& r) { reply = r; });
    // The reply may come after invokeMethod has returned. Asserting here stops the test before it
    // dereferences an empty reply.
    ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
    ASSERT_TRUE(reply->isSuccess());
    const QCborMap answer = reply->value.toMap();
    EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("ICMP reply"));
    // A probe without a reply carries null in this field, as the cancel test below shows, so the
    // type is checked before the value.
    EXPECT_TRUE(answer.value(QStringLiteral("rttMs")).isDouble());
    EXPECT_GT(answer.value(QStringLiteral("rttMs")).toDouble(), 0.0);
}

} // namespace

namespace {

// Runs a command inside this namespace (or the peer's) and says whether it worked.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // False covers a program that did not start, one still running after ten seconds, a crash and
    // a non-zero exit code. The exit code means nothing after a crash, hence the exit status is
    // checked before it.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The script travels as one argument to sh -c, so its redirections and && are carried out by the
// shell inside the peer. A write to /proc/sys/net there changes the peer's setting and not this
// side's. Callers must first check that VX_TEST_PEER_NETNS is set.
bool inPeer(const QString& script) {
    return run(QStringLiteral("nsenter"),
               {QStringLiteral("--net=") + qEnvironmentVariable("VX_TEST_PEER_NETNS"),
                QStringLiteral("sh"), QStringLiteral("-c"), script});
}

// What each open descriptor of this process refers to.
QStringList openDescriptors() {
    // A socket reads as "socket:[inode]". The inode names the socket itself, so entries can be
    // compared over time and with those of a child process, whatever number the descriptor has.
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // readlink writes no terminator. The zeroed buffer and the length of 255 keep the last
        // byte zero, so even a cut-off target ends properly.
        char target[256] = {};
        if (::readlink(QFile::encodeName(fds.filePath(name)).constData(), target,
                       sizeof target - 1) > 0)
            targets << QString::fromLocal8Bit(target);
    }
    return targets;
}

// The real ICMP channel over the real engine, answering on this thread.
class RealChannel : public InOwnNamespace {
  protected:
    // Sends a call and returns at once with a slot that stays empty until the reply arrives. The
    // callback owns a share of the slot, so a reply that comes after a test has given up still
    // writes to live memory.
    std::shared_ptr<std::optional<MethodResult>> send(const QString& method, const QString& id,
                                                      const QString& ip = QString()) {
        auto slot = std::make_shared<std::optional<MethodResult>>();
        QCborMap argument{{QStringLiteral("id"), id}};
        // A cancel names its probe by id alone, so the address is left out of its argument.
        if (!ip.isEmpty())
            argument.insert(QStringLiteral("ip"), ip);
        channel.invokeMethod(method, argument, [slot](MethodResult r) { *slot = std::move(r); });
        return slot;
    }
    // Gives an empty string both for a missing reply and for a reply without a status, so a
    // comparison fails readably instead of dereferencing nothing.
    static QString statusOf(const std::optional<MethodResult>& r) {
        return r ? r->value.toMap().value(QStringLiteral("status")).toString() : QString();
    }

    // The order of these members counts: the channel points at the messenger and the handler is
    // built from the bookkeeping. Members are destroyed in reverse, so both outlive what uses
    // them.
    std::shared_ptr<ProbeBookkeeping> bookkeeping = std::make_shared<ProbeBookkeeping>();
    BinaryMessenger messenger;
    MethodChannel channel{&messenger, QStringLiteral("icmp")};
    IcmpChannelHandler handler{bookkeeping};
    void SetUp() override {
        // A skip in the base returns from the base's SetUp only. The handler is still installed
        // after it, which does no harm, as the test body is then not run.
        InOwnNamespace::SetUp();
        channel.setMethodCallHandler(handler);
    }
};

TEST_F(RealChannel, KernelRouteErrorsMapToTheirStatusAndLeakNoDescriptor) {
    if (qEnvironmentVariable("VX_TEST_PEER_NETNS").isEmpty())
        GTEST_SKIP() << "needs the peer namespace of tests/system/in_netns.sh";
    // Three kinds of route that refuse locally, and a router in the second
    // namespace that forwards and answers with an ICMP error (prohibited).
    ASSERT_TRUE(run(QStringLiteral("ip"), {"route", "replace", "unreachable", "10.214.1.0/24"}));
    // The replace form succeeds whether or not the route exists, so the test can be repeated in
    // the same namespace.
    ASSERT_TRUE(run(QStringLiteral("ip"), {"route", "replace", "prohibit", "10.214.2.0/24"}));
    ASSERT_TRUE(run(QStringLiteral("ip"), {"route", "replace", "blackhole", "10.214.3.0/24"}));
    // Forwarding has to be on: without it the peer would drop packets meant for others, and no
    // ICMP error would come back.
    ASSERT_TRUE(inPeer(QStringLiteral(
        "echo 1 > /proc/sys/net/ipv4/ip_forward && ip route replace prohibit 10.214.4.0/24")));
    ASSERT_TRUE(
        run(QStringLiteral("ip"), {"route", "replace", "10.214.4.0/24", "via", "10.213.0.10"}));

    const std::pair<const char*, const char*> rows[] = {
        {"10.214.1.9", "Network unreachable"},            // connect: EHOSTUNREACH
        {"10.214.2.9", "ICMP connect permission denied"}, // connect: EACCES
        {"10.214.3.9", "Probe error"},                    // connect: EINVAL
        {"10.214.4.9", "Network unreachable"},            // the router's ICMP error: POLLERR
        {"10.213.0.20", "ICMP reply"},                    // the path itself works
    };
    int id = 0;
    for (const auto& [ip, status] : rows) {
        SCOPED_TRACE(ip);
        const qsizetype before = openDescriptors().size();
        QElapsedTimer clock;
        clock.start();
        auto answer = send(QStringLiteral("probe"), QString::number(++id), QString::fromLatin1(ip));
        ASSERT_TRUE(test::waitUntil([&] { return answer->has_value(); }));
        EXPECT_EQ(statusOf(*answer), QString::fromLatin1(status));
        EXPECT_LT(clock.elapsed(), 900) << "an error ends the probe before its wait window";
        // Counted without further waiting once the answer is in, so a socket closed later than its
        // reply would show up here as a leak.
        EXPECT_EQ(openDescriptors().size(), before);
    }
}

TEST_F(RealChannel, AChildStartedDuringAProbeInheritsNoneOfItsDescriptors) {
    // Sockets open before the probes start are noted, so that they are not mistaken for probe
    // sockets below.
    const QStringList before = openDescriptors();
    std::vector<std::shared_ptr<std::optional<MethodResult>>> answers;
    for (int i = 1; i <= 8; ++i)
        answers.push_back(send(QStringLiteral("probe"), QString::number(i),
                               QStringLiteral("10.213.7.%1").arg(i)));
    QStringList ours;
    ASSERT_TRUE(test::waitUntil([&] {
        // The condition runs many times. Without the clear, sockets found in an earlier round
        // would be counted again.
        ours.clear();
        for (const QString& target : openDescriptors())
            if (target.startsWith(QStringLiteral("socket:")) && !before.contains(target))
                ours << target;
        return ours.size() == 8;
    })) << "eight probe sockets open";

    QProcess child;
    // The shell expands $$ to its own process id and lists what survived its fork and exec. A
    // descriptor without the close-on-exec flag would appear there.
    child.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QStringList inherited =
        QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Taken after the child has ended. A socket open now was open for the child's whole run, so
    // its absence from the child's list cannot be put down to a probe that had already finished.
    const QStringList stillOpen = openDescriptors();
    for (const QString& socket : ours)
        ASSERT_TRUE(stillOpen.contains(socket)) << "the probes were still out while the child ran";
    for (const QString& socket : ours)
        EXPECT_FALSE(inherited.contains(socket)) << qPrintable(socket);
    // The prefix matches both "anon_inode:[eventfd]" and "anon_inode:[eventpoll]".
    for (const QString& target : inherited)
        EXPECT_FALSE(target.startsWith(QStringLiteral("anon_inode:[event")))
            << "the engine's own descriptors";

    // Ends the probes now instead of at their deadlines, and the wait below collects their replies
    // before the fixture is torn down.
    for (int i = 1; i <= 8; ++i)
        send(QStringLiteral("cancel"), QString::number(i));
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a->has_value(); });
    }));
}

TEST_F(RealChannel, ALoopbackSlash22InFlightIsAnsweredOnceEach) {
    // A /22 holds 1024 addresses, less the first and the last.
    constexpr int kProbes = 1022;
    std::vector<std::shared_ptr<std::optional<MethodResult>>> answers(kProbes);
    int next = 0, answered = 0;
    // A lambda cannot name itself, so it receives itself as a parameter. Each call starts one
    // probe, and that probe's reply starts the next while any are left.
    const auto sendNext = [&](auto& self) -> void {
        const int index = next++;
        const QString ip =
            QStringLiteral("127.0.%1.%2").arg((index + 1) / 256).arg((index + 1) % 256);
        answers[static_cast<std::size_t>(index)] = std::make_shared<std::optional<MethodResult>>();
        auto slot = answers[static_cast<std::size_t>(index)];
        // slot and self are copied because they are gone when this call returns, before the reply
        // comes. The counters and the channel are borrowed from the test and its fixture.
        channel.invokeMethod(
            QStringLiteral("probe"),
            QCborMap{{QStringLiteral("id"), QString::number(index)}, {QStringLiteral("ip"), ip}},
            [&, slot, self](MethodResult r) {
                *slot = std::move(r);
                ++answered;
                if (next < kProbes)
                    self(self);
            });
    };
    // Fills the channel up to its limit. From then on a reply is followed by at most one new
    // probe, so no more than this many are unanswered at a time.
    for (int i = 0; i < kMaxAcceptedProbes; ++i)
        sendNext(sendNext);
    ASSERT_TRUE(test::waitUntil([&] { return answered == kProbes; }, 30000))
        << answered << " answered";
    for (int i = 0; i < kProbes; ++i)
        ASSERT_EQ(statusOf(*answers[static_cast<std::size_t>(i)]), QStringLiteral("ICMP reply"))
            << i;
    // Replying must also take the probe out of the bookkeeping, or entries would pile up over a
    // sweep.
    EXPECT_TRUE(bookkeeping->active.isEmpty());
}

TEST_F(InOwnNamespace, TheEngineAnswersEachOfALoopbackSlash22ExactlyOnce) {
    // Below the channel, whose messenger would hide a second answer.
    constexpr int kProbes = 1022;
    // Plain integers, so the engine's callbacks must not run at the same time as each other or as
    // the reads below. The vectors live outside the block and so outlast the engine.
    std::vector<int> answers(kProbes);
    std::vector<QString> statuses(kProbes);
    {
        // The engine is destroyed at the end of this block, before the counts are checked, so an
        // answer given during its shutdown is counted too.
        ProbeEngine engine(kMaxRunningProbes);
        for (int i = 0; i < kProbes; ++i)
            engine.start(QStringLiteral("127.0.%1.%2").arg((i + 1) / 256).arg((i + 1) % 256),
                         std::make_shared<ProbeCancellation>(),
                         [&answers, &statuses, i](EchoOutcome outcome) {
                             ++answers[static_cast<std::size_t>(i)];
                             statuses[static_cast<std::size_t>(i)] = statusText(outcome.status);
                         });
        engine.waitForDone();
        // The end of waitForDone is not taken as proof that the callbacks have run, so the wait
        // goes on until no count is zero.
        ASSERT_TRUE(
            test::waitUntil([&] { return std::count(answers.begin(), answers.end(), 0) == 0; }));
        // The condition is never true, so this waits out the full 200 ms, and its result is of no
        // interest.
        test::waitUntil([] { return false; }, 200); // room for a stray second answer
    }
    for (int i = 0; i < kProbes; ++i) {
        ASSERT_EQ(answers[static_cast<std::size_t>(i)], 1) << i;
        ASSERT_EQ(statuses[static_cast<std::size_t>(i)], QStringLiteral("ICMP reply")) << i;
    }
}

TEST_F(RealChannel, CancellingSixteenRunningAndSixteenQueuedProbesAnswersAllCancelled) {
    std::vector<std::shared_ptr<std::optional<MethodResult>>> answers;
    for (int i = 1; i <= kMaxAcceptedProbes; ++i)
        answers.push_back(send(QStringLiteral("probe"), QString::number(i),
                               QStringLiteral("10.213.9.%1").arg(i)));
    // Waits until the probes that may run at once have their sockets, leaving the others queued,
    // so the cancels meet both kinds. The count includes sockets that belong to no probe, hence at
    // least and not exactly.
    ASSERT_TRUE(test::waitUntil([&] {
        return openDescriptors().filter(QStringLiteral("socket:")).size() >= kMaxRunningProbes;
    }));
    QThread::msleep(100);
    for (const auto& answer : answers)
        EXPECT_FALSE(answer->has_value());

    // Nobody answers these addresses: a probe whose cancel went unseen would
    // end "No ICMP response" at its deadline. How fast a cancel is seen is a
    // figure of bench/sweep_figures.
    for (int i = 1; i <= kMaxAcceptedProbes; ++i)
        send(QStringLiteral("cancel"), QString::number(i));
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a->has_value(); });
    }));
    // Comparing the whole map demands that rttMs is present and null, and that there is no further
    // key.
    for (const auto& answer : answers)
        EXPECT_EQ((*answer)->value.toMap(),
                  (QCborMap{{QStringLiteral("status"), QStringLiteral("Cancelled")},
                            {QStringLiteral("rttMs"), QCborValue(nullptr)}}));
}

// Takes every descriptor this process may still open: the soft limit comes
// down to just above the highest one in use and the free numbers under it are
// filled. Gives all of them back when it goes.
class DescriptorsUsedUp {
  public:
    DescriptorsUsedUp() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const QString& name :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot))
            highest = std::max(highest, name.toInt());
        rlimit lowered = m_saved;
        // The limit is one above the highest number allowed. With 20 as the highest in use it
        // becomes 28, so 21 to 27 and any gaps below 20 can still be opened. The hard limit is
        // kept, which lets the destructor raise the soft one again.
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 8;
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        // Runs until open fails. If the limit could not be lowered the loop does not start, since
        // it would then fill the original limit.
        for (int fd; m_lowered && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(fd);
        // Holds the error of the open that ended the loop. Another call placed in between could
        // overwrite it.
        m_error = errno;
    }
    ~DescriptorsUsedUp() {
        for (const int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    // A copy would close the same descriptor numbers a second time, perhaps after they had been
    // given to something else.
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
    // Any other error means that open stopped for a different reason and that free descriptors may
    // remain.
    bool exhausted() const { return m_lowered && m_error == EMFILE; }

  private:
    rlimit m_saved{};
    bool m_lowered = false;
    int m_error = 0;
    std::vector<int> m_taken;
};

TEST_F(RealChannel, ADescriptorLimitUsedUpReadsOutOfSystemResources) {
    // Fails while EMFILE from socket() still falls through to "Probe error".
    auto warmUp = send(QStringLiteral("probe"), QStringLiteral("1"), QStringLiteral("127.0.0.1"));
    // One probe completes under the normal limit, so a failure below comes from the shortage and
    // not from an engine that never worked.
    ASSERT_TRUE(test::waitUntil([&] { return warmUp->has_value(); }));
    ASSERT_EQ(statusOf(*warmUp), QStringLiteral("ICMP reply")) << "the engine runs";
    std::shared_ptr<std::optional<MethodResult>> starved;
    {
        const DescriptorsUsedUp usedUp;
        ASSERT_TRUE(usedUp.exhausted());
        starved = send(QStringLiteral("probe"), QStringLiteral("2"), QStringLiteral("127.0.0.1"));
        // Waited for inside the block: once usedUp is destroyed, descriptors are free again and
        // the probe could succeed.
        ASSERT_TRUE(test::waitUntil([&] { return starved->has_value(); }));
    }
    EXPECT_EQ((*starved)->value.toMap(),
              (QCborMap{{QStringLiteral("status"), QStringLiteral("Out of system resources")},
                        {QStringLiteral("rttMs"), QCborValue(nullptr)}}));
    auto after = send(QStringLiteral("probe"), QStringLiteral("3"), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(test::waitUntil([&] { return after->has_value(); }));
    EXPECT_EQ(statusOf(*after), QStringLiteral("ICMP reply")) << "the engine recovers";
}

TEST_F(InOwnNamespace, AReplyQueuedWhenItsDeadlineIsNoticedStillCounts) {
    // Two probes of loopback whose replies are both waiting; the wake-up that
    // sees their deadline reports one socket as ready and not the other.
    ProbeCancellation cancellation;
    RunningProbes running;
    std::vector<EchoOutcome> outcomes(2);
    std::vector<int> fds;
    double latest = 0;
    for (int i = 0; i < 2; ++i) {
        auto exchange = std::make_unique<EchoExchange>(QStringLiteral("127.0.0.1"), cancellation);
        // An empty result means the request is out and the exchange is waiting. A value would
        // already be its outcome.
        ASSERT_FALSE(exchange->start().has_value());
        pollfd watched{exchange->fd(), POLLIN, 0};
        // poll waits for the reply without reading it, so it stays in the socket for service to
        // find.
        ASSERT_EQ(::poll(&watched, 1, 1000), 1) << "the reply is queued";
        // The descriptor and the deadline are read before the exchange is moved into running,
        // after which the pointer is null.
        fds.push_back(exchange->fd());
        latest = std::max(latest, exchange->deadline());
        running.add(std::move(exchange), nullptr,
                    [&outcomes, i](EchoOutcome o) { outcomes[i] = o; });
    }
    // The time passed in lies half a second beyond both deadlines, and only the first socket is
    // listed as ready. That one is read before its deadline counts, while the second times out
    // although its reply is queued. service returns the finished probes and leaves calling done to
    // its caller.
    for (auto& finished : running.service({{fds[0], false}}, latest + 0.5))
        finished.done(finished.outcome);
    EXPECT_EQ(running.size(), 0);
    EXPECT_EQ(statusText(outcomes[0].status), QStringLiteral("ICMP reply"));
    EXPECT_TRUE(outcomes[0].rttMs.has_value());
    EXPECT_EQ(statusText(outcomes[1].status), QStringLiteral("No ICMP response"));
    EXPECT_FALSE(outcomes[1].rttMs.has_value());
}

TEST_F(InOwnNamespace, AnErrorConditionEndsTheProbeEvenWithItsReplyQueued) {
    ProbeCancellation cancellation;
    RunningProbes running;
    auto exchange = std::make_unique<EchoExchange>(QStringLiteral("127.0.0.1"), cancellation);
    ASSERT_FALSE(exchange->start().has_value());
    pollfd watched{exchange->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&watched, 1, 1000), 1) << "the reply is queued";
    const int fd = exchange->fd();
    std::optional<EchoOutcome> outcome;
    running.add(std::move(exchange), nullptr, [&outcome](EchoOutcome o) { outcome = o; });
    // The flag beside the descriptor reports an error condition, which must win over the queued
    // reply. The current time is passed, so the deadline plays no part in the outcome.
    for (auto& finished : running.service({{fd, true}}, monotonicSeconds()))
        finished.done(finished.outcome);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(statusText(outcome->status), QStringLiteral("Network unreachable"));
    EXPECT_FALSE(outcome->rttMs.has_value());
}

} // namespace

namespace {

// Echo replies that carry the probe socket's identifier and go to its address,
// so the kernel hands them to that socket, but come from another address
// (this host's own) and answer nothing.
class ForeignReplies {
  public:
    // Opening a raw socket needs privilege. A refusal leaves -1 in m_raw, which ready() reports,
    // so callers check that before send. The probe socket must have been started, since its
    // address and identifier are read from it here.
    explicit ForeignReplies(int probeSocket) : m_raw(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(probeSocket, reinterpret_cast<sockaddr*>(&local), &length);
        m_identifier = local.sin_port;    // the kernel's identifier of a ping socket
        m_socketAddress = local.sin_addr; // the kernel hands it only datagrams sent there
    }
    ~ForeignReplies() {
        if (m_raw >= 0)
            ::close(m_raw);
    }
    bool ready() const { return m_raw >= 0; }
    void send(int count) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = m_socketAddress;
        for (int i = 0; i < count; ++i) {
            QByteArray reply(kEchoRequestLength, '\xAB');
            reply[0] = 0; // echo reply
            reply[1] = 0;
            // The identifier follows type, code and the two checksum bytes. It is already in
            // network byte order, as getsockname gave it, and is copied unchanged.
            std::memcpy(reply.data() + 4, &m_identifier, sizeof m_identifier);
            // Comes last because the checksum covers the bytes set above. The kernel discards ICMP
            // messages whose checksum is wrong.
            putChecksum(reply);
            ASSERT_EQ(::sendto(m_raw, reply.constData(), reply.size(), 0,
                               reinterpret_cast<sockaddr*>(&local), sizeof local),
                      reply.size());
        }
        QThread::msleep(50); // delivered on this host long before this
    }

  private:
    int m_raw;
    in_port_t m_identifier = 0;
    in_addr m_socketAddress{};
};

TEST_F(InOwnNamespace, SixtyFourForeignDatagramsEndTheWaitWithNoResponse) {
    ProbeCancellation cancellation;
    EchoExchange exchange(kSilentAddress, cancellation);
    ASSERT_FALSE(exchange.start().has_value());
    ForeignReplies foreign(exchange.fd());
    ASSERT_TRUE(foreign.ready()) << "a raw socket inside the test namespace";

    foreign.send(63);
    // No error is flagged, so the exchange has to read the datagrams and reject them itself. Its
    // tally must carry over to the next call: 63 now and 1 later make the 64 that end the wait.
    EXPECT_FALSE(exchange.onReady(false).has_value()) << "63 foreign datagrams are tolerated";
    foreign.send(1);
    const auto outcome = exchange.onReady(false);
    ASSERT_TRUE(outcome.has_value()) << "the 64th ends the wait";
    EXPECT_EQ(statusText(outcome->status), QStringLiteral("No ICMP response"));
    // Shows that the number of datagrams ended the wait and not the clock, since both would give
    // the same status.
    EXPECT_LT(monotonicSeconds(), exchange.deadline()) << "well inside the wait window";
}

} // namespace
