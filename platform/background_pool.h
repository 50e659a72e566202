#pragma once

#include <QThreadPool>

namespace vx {

// The kinds of blocking work done off the GUI thread. Each has a thread pool
// of its own, so that one kind stuck in a system call (a name lookup that
// outlasts its deadline, a slow configuration store) never holds up another,
// even where the shared pool has a single thread on a single-core machine.
enum class BackgroundWork { NameLookup, HostsFile, NetworkSnapshot };

// The pool of that kind. Pools are never destroyed: the program's exit does
// not wait for a system call that may not return.
QThreadPool& backgroundPool(BackgroundWork kind);

} // namespace vx
