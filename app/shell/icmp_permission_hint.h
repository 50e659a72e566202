#pragma once

#include <QString>

namespace vx {

// True for the four "ICMP … permission denied" statuses: the system refused
// unprivileged ICMP, which on Linux is the ping_group_range setting.
bool isIcmpPermissionDenied(const QString& status);

// The muted line shown under a failure line when any row was refused that
// way; the Linux counterpart of the failure line's "System Settings" advice.
const QString& icmpPermissionHint();

} // namespace vx
