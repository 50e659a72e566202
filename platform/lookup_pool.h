#pragma once

#include <QThreadPool>

namespace vx {

// The threads that ask the system's resolver. A lookup can stay in the
// resolver well past its deadline; on its own pool it cannot hold up the
// shared pool's other work (the sweep's hosts-file read), which on a one-core
// machine has a single thread. Never destroyed: the program's exit does not
// wait for a lookup that may not return.
QThreadPool& lookupPool();

} // namespace vx
