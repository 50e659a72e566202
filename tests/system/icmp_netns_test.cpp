// The echo engine and the ICMP channel on real sockets, inside the network
// namespace that in_netns.sh made for this run. Only loopback and the veth
// subnet of that namespace are ever probed.
#include "icmp_dispatch.h"
#include "icmp_echo.h"
#include "test_support.h"

#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

const QString kSilentAddress = QStringLiteral("10.213.0.77"); // on the veth subnet, held by nobody

class InOwnNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1"))
            GTEST_SKIP() << "runs only inside its own network namespace (tests/system/in_netns.sh)";
    }
};

bool writePingGroupRange(const QByteArray& range) {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    return file.open(QIODevice::WriteOnly) && file.write(range) == range.size();
}

TEST_F(InOwnNamespace, LoopbackAnswersWithAPositiveRoundTrip) {
    ProbeCancellation cancellation;
    std::optional<double> rtt;
    EXPECT_EQ(echoProbe(QStringLiteral("127.0.0.1"), cancellation, rtt), QStringLiteral("ICMP reply"));
    ASSERT_TRUE(rtt.has_value());
    EXPECT_GT(*rtt, 0.0);
    EXPECT_LT(*rtt, 1000.0);
    // Any loopback address answers, and the kernel's rewritten identifier is accepted.
    EXPECT_EQ(echoProbe(QStringLiteral("127.3.2.1"), cancellation, rtt), QStringLiteral("ICMP reply"));
}

TEST_F(InOwnNamespace, AnAddressNobodyHoldsGivesNoResponseAfterTheWaitWindow) {
    ProbeCancellation cancellation;
    std::optional<double> rtt;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(echoProbe(kSilentAddress, cancellation, rtt), QStringLiteral("No ICMP response"));
    EXPECT_FALSE(rtt.has_value());
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(InOwnNamespace, AClosedPingGroupRangeDeniesTheSocket) {
    ASSERT_TRUE(writePingGroupRange("1 0"));
    ProbeCancellation cancellation;
    std::optional<double> rtt;
    const QString status = echoProbe(QStringLiteral("127.0.0.1"), cancellation, rtt);
    ASSERT_TRUE(writePingGroupRange("0 2147483647"));
    EXPECT_EQ(status, QStringLiteral("ICMP socket permission denied"));
    EXPECT_FALSE(rtt.has_value());
}

TEST_F(InOwnNamespace, ACancelDuringTheWaitEndsTheProbePromptly) {
    ProbeCancellation cancellation;
    std::optional<double> rtt;
    auto result = std::async(std::launch::async, [&] { return echoProbe(kSilentAddress, cancellation, rtt); });
    QThread::msleep(300);
    QElapsedTimer clock;
    clock.start();
    cancellation.cancel();
    const QString status = result.get();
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
    channel.setMethodCallHandler(IcmpChannelHandler(bookkeeping, echoProbe));
    std::optional<MethodResult> reply;
    channel.invokeMethod(QStringLiteral("probe"),
                         QCborMap{{QStringLiteral("id"), QStringLiteral("1")},
                                  {QStringLiteral("ip"), QStringLiteral("127.0.0.1")}},
                         [&](MethodResult r) { reply = r; });
    ASSERT_TRUE(test::waitUntil([&] { return reply.has_value(); }));
    ASSERT_TRUE(reply->isSuccess());
    const QCborMap answer = reply->value.toMap();
    EXPECT_EQ(answer.value(QStringLiteral("status")).toString(), QStringLiteral("ICMP reply"));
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
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool inPeer(const QString& script) {
    return run(QStringLiteral("nsenter"), {QStringLiteral("--net=") + qEnvironmentVariable("VX_TEST_PEER_NETNS"),
                                           QStringLiteral("sh"), QStringLiteral("-c"), script});
}

// What each open descriptor of this process refers to.
QStringList openDescriptors() {
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        if (::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target - 1) > 0)
            targets << QString::fromLocal8Bit(target);
    }
    return targets;
}

// The real ICMP channel over the real engine, answering on this thread.
class RealChannel : public InOwnNamespace {
protected:
    std::shared_ptr<std::optional<MethodResult>> send(const QString& method, const QString& id,
                                                      const QString& ip = QString()) {
        auto slot = std::make_shared<std::optional<MethodResult>>();
        QCborMap argument{{QStringLiteral("id"), id}};
        if (!ip.isEmpty())
            argument.insert(QStringLiteral("ip"), ip);
        channel.invokeMethod(method, argument, [slot](MethodResult r) {
            EXPECT_FALSE(slot->has_value()) << "answered twice";
            *slot = std::move(r);
        });
        return slot;
    }
    static QString statusOf(const std::optional<MethodResult>& r) {
        return r ? r->value.toMap().value(QStringLiteral("status")).toString() : QString();
    }

    std::shared_ptr<ProbeBookkeeping> bookkeeping = std::make_shared<ProbeBookkeeping>();
    BinaryMessenger messenger;
    MethodChannel channel{&messenger, QStringLiteral("icmp")};
    IcmpChannelHandler handler{bookkeeping, echoProbe};
    void SetUp() override {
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
    ASSERT_TRUE(run(QStringLiteral("ip"), {"route", "replace", "prohibit", "10.214.2.0/24"}));
    ASSERT_TRUE(run(QStringLiteral("ip"), {"route", "replace", "blackhole", "10.214.3.0/24"}));
    ASSERT_TRUE(inPeer(QStringLiteral("echo 1 > /proc/sys/net/ipv4/ip_forward && ip route replace prohibit 10.214.4.0/24")));
    ASSERT_TRUE(run(QStringLiteral("ip"), {"route", "replace", "10.214.4.0/24", "via", "10.213.0.10"}));

    const std::pair<const char*, const char*> rows[] = {
        {"10.214.1.9", "Network unreachable"},           // connect: EHOSTUNREACH
        {"10.214.2.9", "ICMP connect permission denied"}, // connect: EACCES
        {"10.214.3.9", "Probe error"},                   // connect: EINVAL
        {"10.214.4.9", "Network unreachable"},           // the router's ICMP error: POLLERR
        {"10.213.0.20", "ICMP reply"},                   // the path itself works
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
        EXPECT_EQ(openDescriptors().size(), before);
    }
}

TEST_F(RealChannel, AChildStartedDuringAProbeInheritsNoneOfItsDescriptors) {
    const QStringList before = openDescriptors();
    std::vector<std::shared_ptr<std::optional<MethodResult>>> answers;
    for (int i = 1; i <= 8; ++i)
        answers.push_back(send(QStringLiteral("probe"), QString::number(i), QStringLiteral("10.213.7.%1").arg(i)));
    QStringList ours;
    ASSERT_TRUE(test::waitUntil([&] {
        ours.clear();
        for (const QString& target : openDescriptors())
            if (target.startsWith(QStringLiteral("socket:")) && !before.contains(target))
                ours << target;
        return ours.size() == 8;
    })) << "eight probe sockets open";

    QProcess child;
    child.start(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QStringList inherited = QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    const QStringList stillOpen = openDescriptors();
    for (const QString& socket : ours)
        ASSERT_TRUE(stillOpen.contains(socket)) << "the probes were still out while the child ran";
    for (const QString& socket : ours)
        EXPECT_FALSE(inherited.contains(socket)) << qPrintable(socket);

    for (int i = 1; i <= 8; ++i)
        send(QStringLiteral("cancel"), QString::number(i));
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a->has_value(); });
    }));
}

} // namespace
