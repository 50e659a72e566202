#pragma once

// Start-up shared by the benchmarks that show the home screen: they run only
// inside their own network namespace and draw on a private X server.
#include "xvfb.h"

#include <QString>
#include <cstdio>

namespace vx::bench {

// Points Qt at the running X server. Returns the exit code to stop with when
// the benchmark cannot run here, or 0 to go on.
inline int prepareScreen(const test::Xvfb& display) {
    if (qEnvironmentVariable("VX_TEST_NETNS") != QStringLiteral("1")) {
        std::fprintf(stderr, "run through scripts/bench: it needs its own network namespace\n");
        return 2;
    }
    if (!display.running()) {
        std::fprintf(stderr, "no X server for the screen figures: %s\n", qPrintable(display.failure()));
        return 2;
    }
    qputenv("DISPLAY", display.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    return 0;
}

} // namespace vx::bench
