// Four echoes to 127.0.0.1 from Start ping to the summary, with the home
// screen shown, beside iputils `ping -c 4 -i 0.25 127.0.0.1`.
// Runs inside the namespace of tests/system/in_netns.sh (scripts/bench).
#include "bench_screen.h"
#include "bench_support.h"
#include "host/desktop/main_window.h"
#include "hostping/host_ping_panel.h"

#include <QApplication>
#include <QQuickItem>

#include <algorithm>
#include <vector>

using namespace vx;
using bench::median;
using bench::runUntil;

namespace {

std::optional<double> peerMs() {
    // Four echoes 0.25 s apart have three gaps, so about 750 ms of this time is ping's own pacing.
    QProcess ping;
    QElapsedTimer clock;
    clock.start();
    ping.start(QStringLiteral("ping"), {"-n", "-q", "-c", "4", "-i", "0.25", "127.0.0.1"});
    // A run that times out, crashes or reports failure yields no figure, so it cannot distort the
    // median.
    if (!ping.waitForFinished(15000) || ping.exitStatus() != QProcess::NormalExit ||
        ping.exitCode() != 0)
        return std::nullopt;
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Declared before the application and the window so that it is destroyed after them.
    // prepareScreen must also come before QApplication, which reads the display from the
    // environment when it is constructed.
    vx::test::Xvfb display;
    if (const int stop = vx::bench::prepareScreen(display))
        return stop;
    QApplication application(argc, argv);

    auto window = vx::bench::showMainWindow();
    auto* panel = window->view().root()->findChild<QObject*>(QStringLiteral("hostPingPanel"));
    // Null when the panel is missing or its property holds another type; both end in the message
    // below.
    auto* state = panel ? panel->property("panelState").value<HostPingPanelState*>() : nullptr;
    if (!state) {
        std::fprintf(stderr, "the home screen has no Ping a Host panel\n");
        return 1;
    }
    panel->setProperty("expanded", true);
    state->edit(QStringLiteral("127.0.0.1"));
    state->resolve();
    // Start is possible only once the address has been accepted, so events are processed for up to
    // 5 s until then.
    runUntil([&] { return state->canStart(); }, 5000);

    std::vector<double> ours, peers;
    int replies = 0;
    QElapsedTimer clock;
    // The handler reads the clock by reference, so each traced time counts from the start of the
    // current run.
    if (qEnvironmentVariableIsSet("VX_BENCH_TRACE"))
        QObject::connect(state, &HostPingPanelState::changed, state, [&clock, state] {
            std::printf("    %.1f ms rows %d\n", static_cast<double>(clock.nsecsElapsed()) / 1e6,
                        state->rowCount());
        });
    for (int run = 0; run < 5; ++run) {
        clock.start();
        state->start();
        // Relies on start() having set running() by the time it returns; otherwise the wait would
        // end at once.
        runUntil([&] { return !state->running(); }, 30000);
        ours.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        replies = PingStats(state->rows()).replies();
        // Taken right after each of our runs, so both sides see similar conditions.
        if (const auto peer = peerMs())
            peers.push_back(*peer);
    }
    // median() indexes into its values and needs at least one, hence the check for empty.
    const std::optional<double> peer = peers.empty() ? std::nullopt : std::optional(median(peers));
    const QByteArray target = peer ? QByteArray::number(*peer * 1.1, 'f', 1) + " ms (1.1 × peer)"
                                   : QByteArray("1.1 × peer");
    bench::printFigure("ping 4 loopback", median(ours), "ms", peer, target.constData());
    std::printf("  median of 5; %d of 4 replied in the last run; status %s\n", replies,
                qPrintable(state->status()));
    return 0;
}
