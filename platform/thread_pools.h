#pragma once

#include <QThreadPool>

namespace vx {

// A bounded pool that is never destroyed, for work that may block in the
// system for as long as it likes: the program's exit does not wait for it.
// Idle threads end after `expiryMs`.
QThreadPool& newLastingPool(int maxThreads, int expiryMs = 30000);

// The threads that ask the system's resolver. A lookup can stay in the
// resolver well past its deadline; on its own pool it cannot hold up the
// shared pool's other work (the sweep's hosts-file read), which on a one-core
// machine has a single thread.
QThreadPool& lookupPool();

} // namespace vx
