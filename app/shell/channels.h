#pragma once

// Names of the two channels between the app library and the host program.
namespace vx::channels {
inline constexpr auto icmp = "com.tavrel.vexalon/icmp";
inline constexpr auto network = "com.tavrel.vexalon/network";
} // namespace vx::channels
