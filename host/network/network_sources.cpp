#include "network_sources.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <arpa/inet.h>

namespace vx::host::linux_sources {
namespace {

constexpr int kMaxNameservers = 16;

QStringList fieldsOf(const QString& line) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return line.trimmed().split(blanks, Qt::SkipEmptyParts);
}

// A 32-bit value that /proc/net/route prints in host byte order as 8 hex digits.
std::optional<quint32> routeWord(const QString& hex) {
    if (hex.size() != 8)
        return std::nullopt;
    bool ok = false;
    const quint32 value = hex.toUInt(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<QByteArray> ipv4Bytes(const QString& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1 || text.size() > 15)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(&address), 4);
}

} // namespace

std::vector<DefaultRoute> parseIpv4DefaultRoutes(const QString& procNetRoute) {
    std::vector<DefaultRoute> routes;
    const QStringList lines = procNetRoute.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QStringList f = fieldsOf(lines[i]);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
        if (f.size() < 8)
            continue;
        const auto destination = routeWord(f[1]), gateway = routeWord(f[2]), mask = routeWord(f[7]);
        bool flagsOk = false, metricOk = false;
        const uint flags = f[3].toUInt(&flagsOk, 16);
        const uint metric = f[6].toUInt(&metricOk);
        if (!destination || !gateway || !mask || !flagsOk || !metricOk)
            continue;
        constexpr uint kRouteUp = 0x1, kRouteGateway = 0x2;
        if (*destination != 0 || *mask != 0 || !(flags & kRouteUp))
            continue;
        DefaultRoute route{f[0], QString(), metric};
        if (flags & kRouteGateway) {
            in_addr address{};
            address.s_addr = *gateway; // already in network order as the kernel printed it
            char buffer[INET_ADDRSTRLEN] = {};
            route.gateway = QString::fromLatin1(::inet_ntop(AF_INET, &address, buffer, sizeof buffer));
        }
        routes.push_back(route);
    }
    return routes;
}

std::vector<DefaultRoute> parseIpv6DefaultRoutes(const QString& procNetIpv6Route) {
    std::vector<DefaultRoute> routes;
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    for (const QString& line : procNetIpv6Route.split(QLatin1Char('\n'))) {
        // dest destlen src srclen nexthop metric refcnt use flags iface
        const QStringList f = fieldsOf(line);
        if (f.size() < 10 || !hex32.match(f[0]).hasMatch() || !hex32.match(f[4]).hasMatch())
            continue;
        bool lengthOk = false, metricOk = false;
        const uint length = f[1].toUInt(&lengthOk, 16);
        const uint metric = f[5].toUInt(&metricOk, 16);
        if (!lengthOk || !metricOk || length != 0 || f[0] != QString(32, QLatin1Char('0')))
            continue;
        const QByteArray next = QByteArray::fromHex(f[4].toLatin1());
        if (next == QByteArray(16, '\0'))
            continue; // no gateway: not a route through a router
        QHostAddress address(reinterpret_cast<const quint8*>(next.constData()));
        routes.push_back({f[9], address.toString(), metric});
    }
    return routes;
}

std::optional<DefaultRoute> preferredRoute(const std::vector<DefaultRoute>& routes) {
    const auto best = std::min_element(routes.begin(), routes.end(),
                                       [](const auto& a, const auto& b) { return a.metric < b.metric; });
    return best == routes.end() ? std::nullopt : std::optional(*best);
}

QStringList parseResolvConf(const QString& text) {
    QStringList servers;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList f = fieldsOf(line.left(line.indexOf(QLatin1Char('#'))));
        if (f.size() < 2 || f[0] != QStringLiteral("nameserver") || f[1].size() > 45)
            continue;
        QHostAddress address;
        if (!address.setAddress(f[1]) || !address.scopeId().isEmpty())
            continue;
        servers << address.toString();
        if (servers.size() == kMaxNameservers)
            break;
    }
    return servers;
}

std::optional<QByteArray> parseNetworkdLeaseServer(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("SERVER_ADDRESS=")))
            return ipv4Bytes(line.mid(15).trimmed());
    return std::nullopt;
}

std::optional<QByteArray> parseDhclientLeaseServer(const QString& text, const QString& interfaceName) {
    static const QRegularExpression block(QStringLiteral("lease\\s*\\{([^}]*)\\}"));
    static const QRegularExpression interfaceLine(QStringLiteral("interface\\s+\"([^\"]*)\"\\s*;"));
    static const QRegularExpression serverLine(
        QStringLiteral("option\\s+dhcp-server-identifier\\s+([0-9.]+)\\s*;"));
    std::optional<QByteArray> last;
    for (auto it = block.globalMatch(text); it.hasNext();) {
        const QString body = it.next().captured(1);
        const auto name = interfaceLine.match(body);
        const auto server = serverLine.match(body);
        if (name.hasMatch() && name.captured(1) == interfaceName && server.hasMatch())
            if (auto bytes = ipv4Bytes(server.captured(1)))
                last = bytes;
    }
    return last;
}

QHash<QString, ConfiguredMethods> parseInterfacesFile(const QString& text) {
    QHash<QString, ConfiguredMethods> methods;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList f = fieldsOf(line.left(line.indexOf(QLatin1Char('#'))));
        if (f.size() < 4 || f[0] != QStringLiteral("iface"))
            continue;
        if (f[2] == QStringLiteral("inet"))
            methods[f[1]].inet = f[3];
        else if (f[2] == QStringLiteral("inet6"))
            methods[f[1]].inet6 = f[3];
    }
    return methods;
}

std::optional<QString> kindFromSysfs(const SysfsFacts& facts) {
    if (facts.tun)
        return QStringLiteral("Tunnel");
    if (facts.bridge)
        return QStringLiteral("Bridge");
    if (facts.wireless)
        return QStringLiteral("IEEE80211");
    switch (facts.type) {
    case 1: // ARPHRD_ETHER
        return QStringLiteral("Ethernet");
    case 512: // ARPHRD_PPP
        return QStringLiteral("PPP");
    case 768: // ARPHRD_TUNNEL
    case 769: // ARPHRD_TUNNEL6
    case 776: // ARPHRD_SIT
    case 778: // ARPHRD_IPGRE
    case 823: // ARPHRD_IP6GRE
    case 65534: // ARPHRD_NONE: tun, wireguard
        return QStringLiteral("Tunnel");
    default:
        return std::nullopt;
    }
}

} // namespace vx::host::linux_sources
