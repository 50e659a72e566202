#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Readers of the Linux sources behind the network store, each a pure function
// of the text it is given, so that malformed and hostile input is testable.
namespace vx::host::linux_sources {

inline constexpr qint64 kMaxSourceBytes = 1 << 20;

// A default route of /proc/net/route or /proc/net/ipv6_route.
struct DefaultRoute {
    QString interfaceName;
    QString gateway; // address text; empty when the route has no gateway
    quint32 metric = 0;
};

// IPv4 default routes (destination and mask 0, up), in file order.
std::vector<DefaultRoute> parseIpv4DefaultRoutes(const QString& procNetRoute);
// IPv6 default routes (::/0 with a gateway), in file order.
std::vector<DefaultRoute> parseIpv6DefaultRoutes(const QString& procNetIpv6Route);
// The route with the lowest metric (the first among equals), or nothing.
std::optional<DefaultRoute> preferredRoute(const std::vector<DefaultRoute>& routes);

// The "nameserver" addresses, in order, at most 16, only well-formed IP addresses.
QStringList parseResolvConf(const QString& text);

// The server identifier of a systemd-networkd lease file (SERVER_ADDRESS=).
std::optional<QByteArray> parseNetworkdLeaseServer(const QString& text);
// The dhcp-server-identifier of the last lease of the interface in dhclient's file.
std::optional<QByteArray> parseDhclientLeaseServer(const QString& text, const QString& interfaceName);

struct ConfiguredMethods {
    QString inet;  // "static", "dhcp", "manual", … as written
    QString inet6; // "static", "auto", "dhcp", …
};
// The "iface NAME inet|inet6 METHOD" stanzas of /etc/network/interfaces.
QHash<QString, ConfiguredMethods> parseInterfacesFile(const QString& text);

// What sysfs says the interface is, or nothing when it says nothing we can name.
struct SysfsFacts {
    int type = -1;        // /sys/class/net/IF/type
    bool wireless = false; // wireless/ or phy80211
    bool bridge = false;   // bridge/
    bool tun = false;      // tun_flags
};
std::optional<QString> kindFromSysfs(const SysfsFacts& facts);

} // namespace vx::host::linux_sources
