// The echo engine and the ICMP channel on real sockets, inside the network
// namespace that in_netns.sh made for this run. Only loopback and the veth
// subnet of that namespace are ever probed.
#include "icmp_dispatch.h"
#include "icmp_echo.h"
#include "test_support.h"

#include <QCborMap>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <future>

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
