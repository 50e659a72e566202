#pragma once

#include <QThreadPool>

namespace vx {

// A bounded pool that is never destroyed, for work that may block in the
// system for as long as it likes: the program's exit does not wait for it.
// Idle threads end after `expiryMs`.
QThreadPool& newLastingPool(int maxThreads, int expiryMs = 30000);

} // namespace vx
