#pragma once

#include "qt_printers.h"

#include <QTest>

#include <functional>

namespace vx::test {

// Runs the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace vx::test
