// Whole-sweep figures, each beside fping over the same addresses:
//   silent /24 sweep, loopback /22 sweep headless and with the home screen,
//   the worst GUI-thread stall during that sweep, and Cancel to ended;
//   each quiet, then busy (a low-priority CPU-bound process per core beside it),
//   with thread counts and resident memory.
// Runs inside the namespace of tests/system/in_netns.sh (scripts/bench).
#include "bench_screen.h"
#include "bench_support.h"
#include "core/icmp_channel.h"
#include "core/icmp_probe_client.h"
#include "host/desktop/main_window.h"
#include "host/icmp/icmp_dispatch.h"
#include "host/icmp/icmp_echo.h"
#include "sweep/sweep.h"
#include "sweep/sweep_state.h"

#include <QApplication>
#include <QQuickItem>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <utility>

using namespace vx;
using bench::median;
using bench::runUntil;

namespace {

// Sweep -> probe client -> channel -> dispatch -> engine, without a screen.
double headlessSweepMs(const QString& subnet, int* responded = nullptr) {
    auto bookkeeping = std::make_shared<host::ProbeBookkeeping>();
    BinaryMessenger messenger;
    MethodChannel icmp(&messenger, QString(icmp_channel::name));
    icmp.setMethodCallHandler(host::IcmpChannelHandler(bookkeeping));
    const IcmpProbeClient probe(icmp, LocalNames{});
    const Sweep sweep([probe](QString ip, std::shared_ptr<Cancellation> c) {
        return probe.run(std::move(ip), std::move(c));
    });
    int replies = 0;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    // The row callback counts responding addresses, and the completion callback sets the flag that
    // ends the wait below. The messenger serves as context object, which ties the completion
    // callback to its lifetime.
    QCoro::connect(sweep.run(Subnet::parse(subnet), std::make_shared<Cancellation>(),
                             [&](const ScanRow& row) { replies += isResponding(row); }),
                   &messenger, [&] { done = true; });
    runUntil([&] { return done; }, 60000);
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (responded)
        *responded = replies;
    return ms;
}

// Longest wait between ticks of a 1 ms timer on the GUI thread.
class StallMeter : public QObject {
  public:
    StallMeter() {
        // Coarser timer types let Qt shift timeouts, and that slack would show up as a stall.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // A blocked event loop cannot deliver the timeout, so the gap between two ticks shows how
        // long the thread was held. Ticks at 1, 2 and 20 ms give gaps of 1, 1 and 18, and 18 is
        // kept.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
    }
    // The clock and m_last restart together, so the first gap is counted from this call and
    // nothing carries over from an earlier run.
    void start() {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Takes off the 1 ms a punctual tick needs anyway: a worst gap of 18 ms reports 17.
    double stopMs() {
        m_timer.stop();
        return static_cast<double>(m_worst) / 1e6 - 1.0;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// One echo per address without retries (-r 0), no pause between packets (-i 0) and a 1000 ms
// timeout; -q leaves out the per-address lines and -g makes fping expand the range itself.
QStringList fpingRange(const char* cidr) {
    return {QStringLiteral("-q"), QStringLiteral("-g"), QString::fromLatin1(cidr),
            QStringLiteral("-i"), QStringLiteral("0"),  QStringLiteral("-r"),
            QStringLiteral("0"),  QStringLiteral("-t"), QStringLiteral("1000")};
}

} // namespace

int main(int argc, char** argv) {
    // Declared before the application so that it is destroyed after it: the X server must outlive
    // the window and the QApplication connected to it.
    vx::test::Xvfb display;
    if (const int stop = vx::bench::prepareScreen(display))
        return stop;
    QApplication application(argc, argv);

    auto window = vx::bench::showMainWindow();
    // The page's own state objects are driven directly, so a sweep started through them goes
    // through the home screen and its table.
    auto* pageItem = window->view().root()->findChild<QObject*>(QStringLiteral("homePage"));
    auto* sweep = pageItem->property("sweepState").value<SweepState*>();
    auto* target = pageItem->property("subnetTarget").value<SubnetTargetState*>();
    sweep->setHostsPath(QStringLiteral("/nonexistent")); // names are not what is measured
    // The condition never holds, so this waits out the whole limit and lets startup settle before
    // the idle memory and thread count are read.
    runUntil([] { return false; }, 500);
    const long rssIdle = bench::selfStatus("VmRSS");
    const long threadsBefore = bench::selfStatus("Threads");
    long threadsDuring = 0;
    long rssAfterSweep = 0;

    // Both passes run the same steps; the flag changes the figure names and some fixed targets
    // (300 or 450 ms with the screen, 16 or 33 ms for the stall), and only the quiet pass records
    // memory.
    const auto measure = [&](bool busy) {
        const auto name = [busy](const char* figure) { return bench::figureName(figure, busy); };
        // With a peer time the target scales with it: 40 ms and a factor of 2 give "80.0 ms (2 x
        // peer)". Without one the fixed text is used.
        const auto ratioTarget = [](std::optional<double> peer, double factor,
                                    const char* otherwise) {
            return peer ? QByteArray::number(factor * *peer, 'f', 1) + " ms (" +
                              QByteArray::number(factor) + " x peer)"
                        : QByteArray(otherwise);
        };

        // All silent: 10.213.5.0/24 lies on vxnear0's subnet and nobody holds it.
        const double silentMs = headlessSweepMs(QStringLiteral("10.213.5.0/24"));
        std::optional<double> fpingSilent = bench::fpingMs(fpingRange("10.213.5.0/24"));
        // The peer time comes in milliseconds while this figure is printed in seconds; an empty
        // result stays empty.
        if (fpingSilent)
            *fpingSilent /= 1000.0;
        bench::printFigure(name("silent /24 sweep").constData(), silentMs / 1000.0, "s",
                           fpingSilent, "17.0 s");

        std::vector<double> headless;
        headless.reserve(5);
        // Overwritten by each run, so the count printed below is that of the last one; a /22 has
        // 1024 - 2 = 1022 host addresses.
        int responded = 0;
        for (int run = 0; run < 5; ++run)
            headless.push_back(headlessSweepMs(QStringLiteral("127.0.0.0/22"), &responded));
        const auto fpingLoopback = bench::fpingMedianMs(fpingRange("127.0.0.0/22"));
        bench::printFigure(name("loopback /22 sweep headless").constData(), median(headless), "ms",
                           fpingLoopback, ratioTarget(fpingLoopback, 2.0, "100 ms").constData());
        std::printf("  median of 5; %d of 1022 answered in the last run\n", responded);

        StallMeter stall;
        std::vector<double> withScreen, stalls;
        for (int run = 0; run < 5; ++run) {
            target->edit(QStringLiteral("127.0.0.0/22"));
            stall.start();
            QElapsedTimer clock;
            clock.start();
            sweep->start();
            runUntil([&] { return !sweep->scanning(); }, 60000);
            // Read before the settling wait, so those 200 ms stay out of the sweep time; the stall
            // meter keeps running through them and catches late table work.
            withScreen.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            runUntil([] { return false; }, 200); // let the table settle before the next run
            stalls.push_back(stall.stopMs());
        }
        if (!busy)
            rssAfterSweep = bench::selfStatus("VmRSS");
        bench::printFigure(name("loopback /22 sweep with screen").constData(), median(withScreen),
                           "ms", fpingLoopback, busy ? "450 ms" : "300 ms");
        std::printf("  median of 5; table rows at the end %d\n",
                    sweep->respondingRows()->rowCount());
        // The figure is the worst of the five runs, since a median would hide a single freeze.
        bench::printFigure(name("GUI stall").constData(),
                           *std::max_element(stalls.begin(), stalls.end()), "ms", std::nullopt,
                           busy ? "33 ms" : "16 ms");
        std::printf("  worst gap between 1 ms timer ticks over 5 sweeps, median run %.1f ms\n",
                    median(stalls));

        std::vector<double> cancels;
        for (int run = 0; run < 5; ++run) {
            target->edit(QStringLiteral("10.213.0.0/24"));
            sweep->start();
            // Gives the sweep time to get under way; cancelling one that had already ended would
            // time nothing.
            runUntil([] { return false; }, 300);
            QElapsedTimer clock;
            clock.start();
            sweep->cancel();
            runUntil([&] { return !sweep->scanning(); }, 10000);
            cancels.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        bench::printFigure(name("cancel to ended").constData(), median(cancels), "ms", std::nullopt,
                           "150 ms");
        std::printf("  median of 5, worst %.1f ms\n",
                    *std::max_element(cancels.begin(), cancels.end()));
    };
    measure(false);
    {
        // One more sweep with the screen, not timed, to count threads while it runs.
        bench::ThreadCountSampler threads;
        target->edit(QStringLiteral("127.0.0.0/22"));
        sweep->start();
        runUntil([&] { return !sweep->scanning(); }, 60000);
        threadsDuring = threads.most();
    }
    {
        // The load lives only for this block, so its scope has ended before the last thread count
        // is read.
        bench::BusyLoad load;
        measure(true);
    }
    std::printf("threads: %ld before, at most %ld during a /22 sweep with screen, %ld after\n",
                threadsBefore, threadsDuring, bench::selfStatus("Threads"));
    // VmRSS is given in kB, so dividing by 1024 yields MiB.
    std::printf(
        "RSS idle: %.1f MiB\nRSS after /22 sweep: %.1f MiB (after 5 quiet sweeps with screen)\n",
        static_cast<double>(rssIdle) / 1024.0, static_cast<double>(rssAfterSweep) / 1024.0);
    return 0;
}
