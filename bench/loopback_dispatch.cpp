// 1,022 probes to 127.0.0.0/22 through the real ICMP channel dispatch and echo
// engine, 16 outstanding at a time, beside fping over the same range.
#include "bench_support.h"
#include "core/icmp_channel.h"
#include "host/icmp/icmp_dispatch.h"
#include "host/icmp/icmp_echo.h"

#include <QCborMap>
#include <QCoreApplication>

#include <algorithm>

using namespace vx;
using namespace vx::host;

// The figure quiet, then busy: the same run beside a low-priority load.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1")) {
        std::fprintf(stderr, "run through scripts/bench: it needs its own network namespace\n");
        return 2;
    }
    QStringList targets;
    for (int i = 1; i <= 1022; ++i)
        targets << QStringLiteral("127.0.%1.%2").arg(i / 256).arg(i % 256);

    // Shared by all runs: this one stays false after any run with a missing reply, while the two
    // below are overwritten and describe the last run.
    bool allAnswered = true;
    int lastReplies = 0;
    double lastRttMean = 0;
    // One run through the channel; its wall time in milliseconds.
    const auto runOnce = [&] {
        // Built anew for each run, so the probe ids, which restart at 0, meet no bookkeeping from
        // an earlier run.
        auto bookkeeping = std::make_shared<ProbeBookkeeping>();
        BinaryMessenger messenger;
        MethodChannel channel(&messenger, QStringLiteral("icmp"));
        channel.setMethodCallHandler(IcmpChannelHandler(bookkeeping));

        constexpr int kOutstanding = 16;
        int next = 0, done = 0, replies = 0;
        double rttSum = 0;
        QElapsedTimer clock;
        // A std::function because the reply handler calls it again. It captures this run's locals
        // by reference, which holds because the event loop below returns only after the last
        // result.
        std::function<void()> sendNext = [&] {
            const int index = next++;
            channel.invokeMethod(
                icmp_channel::method::probe,
                QCborMap{{icmp_channel::key::id, QString::number(index)},
                         {icmp_channel::key::ip, targets[index]}},
                [&](const MethodResult& result) {
                    const QCborMap reply = result.value.toMap();
                    if (statusFromWire(reply.value(icmp_channel::key::status).toString()) ==
                        ProbeStatus::IcmpReply) {
                        ++replies;
                        rttSum += reply.value(icmp_channel::key::rttMs).toDouble();
                    }
                    // Each result, reply or not, starts at most one new probe, which keeps 16
                    // outstanding until the targets run out. The last 16 results start nothing,
                    // and the 1,022nd ends the loop.
                    if (++done == targets.size())
                        QCoreApplication::quit();
                    else if (next < targets.size())
                        sendNext();
                });
        };
        clock.start();
        // Fills the window; sendNext does not check its index, so the count is capped at the
        // number of targets.
        for (qsizetype i = 0; i < std::min<qsizetype>(kOutstanding, targets.size()); ++i)
            sendNext();
        QCoreApplication::exec();
        allAnswered = allAnswered && replies == targets.size();
        lastReplies = replies;
        lastRttMean = replies ? rttSum / replies : 0.0;
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    };
    // Medians of five runs each, ours and the peer's, in the same conditions.
    const auto measure = [&](bool busy) {
        std::vector<double> ours;
        ours.reserve(5);
        for (int run = 0; run < 5; ++run)
            ours.push_back(runOnce());
        const double wallMs = bench::median(ours);
        // No gap between probes and no retries, so fping's time is not stretched by its own
        // pacing.
        const auto peer = bench::fpingMedianMs(
            {QStringLiteral("-q"), QStringLiteral("-g"), QStringLiteral("127.0.0.0/22"),
             QStringLiteral("-i"), QStringLiteral("0"), QStringLiteral("-r"), QStringLiteral("0")});
        // A peer median of 40 ms gives a target of 60.0 ms; without fping the fixed figure stands
        // in. The target is only printed and does not affect the exit code.
        const QByteArray target = peer
                                      ? QByteArray::number(1.5 * *peer, 'f', 1) + " ms (1.5 x peer)"
                                      : QByteArray("60 ms");
        bench::printFigure(bench::figureName("loopback /22 dispatch", busy).constData(), wallMs,
                           "ms", peer, target.constData());
        std::printf(
            "  median of 5; replies %d of %lld in the last run; mean kernel round trip %.3f ms; "
            "per-probe wall %.3f ms (16 outstanding)%s\n",
            lastReplies, static_cast<long long>(targets.size()), lastRttMean,
            wallMs / static_cast<double>(targets.size()),
            peer ? QStringLiteral("; ratio to fping %1")
                       .arg(wallMs / *peer, 0, 'f', 2)
                       .toUtf8()
                       .constData()
                 : "");
    };
    measure(false);
    {
        // The scope ends the load's processes before main returns; they run during both our runs
        // and fping's.
        bench::BusyLoad load;
        measure(true);
    }
    return allAnswered ? 0 : 1;
}
