#pragma once

// Start-up shared by the benchmarks that show the home screen: they run only
// inside their own network namespace and draw on a private X server.
#include "bench_support.h"
#include "host/desktop/main_window.h"
#include "xvfb.h"

#include <QQuickItem>
#include <QString>
#include <cstdio>
#include <memory>

namespace vx::bench {

// Points Qt at the running X server. Returns the exit code to stop with when
// the benchmark cannot run here, or 0 to go on.
inline int prepareScreen(const test::Xvfb& display) {
    if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1")) {
        std::fprintf(stderr, "run through scripts/bench: it needs its own network namespace\n");
        return 2;
    }
    if (!display.running()) {
        std::fprintf(stderr, "no X server for the screen figures: %s\n",
                     qPrintable(display.failure()));
        return 2;
    }
    for (const auto& [name, value] : display.clientEnvironment())
        qputenv(name.toLatin1().constData(), value.toLocal8Bit());
    return 0;
}

// The main window, shown and with its screen loaded (10 s at most).
inline std::unique_ptr<host::MainWindow> showMainWindow() {
    auto window = host::MainWindow::load();
    window->show();
    runUntil([&] { return window->isExposed() && window->view().root(); }, 10000);
    return window;
}

} // namespace vx::bench
