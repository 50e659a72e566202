#pragma once

#include <QByteArray>
#include <QDateTime>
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

// The "nameserver" addresses, in order, the first three that the C resolver
// can read, read as it reads them: IPv4 in any form inet_aton takes, IPv6
// with an optional zone. Written back canonically, a zone that can name a
// link kept as written; an address whose zone cannot stands without it.
QStringList parseResolvConf(const QString& text);

// The IPv4 netmask of a prefix length, as dotted-quad text.
QString maskText(int prefixLength);

// The four bytes of a canonical dotted-quad IPv4 address that is the whole
// text, or nothing.
std::optional<QByteArray> ipv4Bytes(const QString& text);

// A DHCP lease as a lease file states it: the interface, the address it
// gives, the server that gave it and, when the file says, when it ends.
struct DhcpLeaseRecord {
    QString interfaceName;            // empty when the file does not name it
    QString address;                  // the leased IPv4 address, canonical text
    std::optional<QByteArray> server; // option 54, 4 bytes
    std::optional<QDateTime> expiry;  // UTC; nothing when the file gives none
    bool neverExpires = false;
};
// A systemd-networkd lease file (ADDRESS=, SERVER_ADDRESS=); the interface is
// the one whose index names the file, so it is left empty here.
std::optional<DhcpLeaseRecord> parseNetworkdLease(const QString& text);
// Every complete lease of a dhclient lease file, in file order (oldest first).
std::vector<DhcpLeaseRecord> parseDhclientLeases(const QString& text);

struct ConfiguredMethods {
    QString inet;  // "static", "dhcp", "manual", … as written
    QString inet6; // "static", "auto", "dhcp", …
};
// The "iface NAME inet|inet6 METHOD" stanzas of /etc/network/interfaces.
QHash<QString, ConfiguredMethods> parseInterfacesFile(const QString& text);

// What sysfs says the interface is, or nothing when it says nothing we can name.
struct SysfsFacts {
    int type = -1;         // /sys/class/net/IF/type
    bool wireless = false; // wireless/ or phy80211
    bool bridge = false;   // bridge/
    bool tun = false;      // tun_flags
    bool device = false;   // device/: hardware of its own (a network card, a radio)
};
std::optional<QString> kindFromSysfs(const SysfsFacts& facts);

} // namespace vx::host::linux_sources
