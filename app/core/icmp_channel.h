#pragma once

#include "core/probe_status.h"

#include <QLatin1String>

// The ICMP channel between the app library and the host program, as both
// sides compile it: the app asks "probe" and "cancel", the host answers.
namespace vx::icmp_channel {

inline constexpr QLatin1String name{"com.tavrel.vexalon/icmp"};

namespace method {
// {id, ip} → {status, rttMs}
inline constexpr QLatin1String probe{"probe"};
// {id} → null; for an id finished or never seen as well
inline constexpr QLatin1String cancel{"cancel"};
} // namespace method

namespace key {
inline constexpr QLatin1String id{"id"};
inline constexpr QLatin1String ip{"ip"};
// The text of a ProbeStatus (statusText), read back with statusFromWire.
inline constexpr QLatin1String status{"status"};
inline constexpr QLatin1String rttMs{"rttMs"};
} // namespace key

// The code of the error answer to a request the host will not run.
inline constexpr QLatin1String invalidCode{"invalid"};

} // namespace vx::icmp_channel
