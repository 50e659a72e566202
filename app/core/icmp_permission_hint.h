#pragma once

#include "core/probe_status.h"

#include <QString>

namespace vx {

// True only when the system refused the ICMP socket itself, which on Linux is
// the ping_group_range setting. A refused connect, send or receive comes from
// a prohibit route or a firewall, where that setting would not help.
bool isIcmpPermissionDenied(ProbeStatus status);

// The muted line shown under a failure line when any row was refused that
// way. It names the manual page, which an installed program has (a README
// it has not).
const QString& icmpPermissionHint();

} // namespace vx
