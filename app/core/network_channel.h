#pragma once

#include <QLatin1String>

// The network channel between the app library and the host program, as both
// sides compile it: the app asks "snapshot", the host answers with a list of
// interface maps under these keys.
namespace vx::network_channel {

inline constexpr QLatin1String name{"com.tavrel.vexalon/network"};

namespace method {
inline constexpr QLatin1String snapshot{"snapshot"};
} // namespace method

// The keys of one interface map.
namespace key {
inline constexpr QLatin1String id{"id"};
inline constexpr QLatin1String name{"name"};
inline constexpr QLatin1String kind{"kind"};
inline constexpr QLatin1String up{"up"};
inline constexpr QLatin1String isDefault{"default"};
// A list of address maps, each with ip and either mask (IPv4) or prefix (IPv6).
inline constexpr QLatin1String addresses{"addresses"};
inline constexpr QLatin1String ip{"ip"};
inline constexpr QLatin1String mask{"mask"};
inline constexpr QLatin1String prefix{"prefix"};
inline constexpr QLatin1String gateways{"gateways"};
inline constexpr QLatin1String dns{"dns"};
// One of the mode values below.
inline constexpr QLatin1String mode4{"mode4"};
inline constexpr QLatin1String mode6{"mode6"};
inline constexpr QLatin1String note{"note"};
// Present only when known.
inline constexpr QLatin1String dhcpServer{"dhcpServer"};
} // namespace key

namespace mode {
inline constexpr QLatin1String manual{"static"};
inline constexpr QLatin1String dhcp{"dhcp"};
inline constexpr QLatin1String slaac{"slaac"};
inline constexpr QLatin1String automatic{"automatic"};
inline constexpr QLatin1String unknown{"unknown"};
} // namespace mode

} // namespace vx::network_channel
