#include "host/network/network_sources.h"

#include "core/ipv4_address.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTimeZone>

#include <arpa/inet.h>
#include <net/if.h>
#include <resolv.h>

namespace vx::host::linux_sources {
namespace {

// The C resolver uses the first MAXNS servers it can read and no more; a
// later line names a server that is never asked.
constexpr int kMaxNameservers = MAXNS;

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
        if (flags & kRouteGateway)
            // In network order as the kernel printed it.
            route.gateway = Ipv4Address(ntohl(*gateway)).toString();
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
    const auto best =
        std::min_element(routes.begin(), routes.end(),
                         [](const auto& a, const auto& b) { return a.metric < b.metric; });
    return best == routes.end() ? std::nullopt : std::optional(*best);
}

QString maskText(int prefixLength) {
    const quint32 mask = prefixLength <= 0 ? 0 : ~quint32{0} << (32 - std::min(prefixLength, 32));
    return Ipv4Address(mask).toString();
}

std::optional<QByteArray> ipv4Bytes(const QString& text) {
    const std::optional<Ipv4Address> address = Ipv4Address::parse(text);
    if (!address)
        return std::nullopt;
    const auto octets = address->octets();
    return QByteArray(reinterpret_cast<const char*>(octets.data()), 4);
}

QStringList parseResolvConf(const QString& text) {
    // The keyword starts the line and is followed by a blank; the address runs
    // to the next blank. A ';' or '#' right after it is no comment to the C
    // resolver but part of the field, which then is no address.
    static const QRegularExpression line(QStringLiteral("^nameserver[ \\t]+([^ \\t\\n]*)"),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression inetAton(QStringLiteral("^[0-9a-fA-FxX.]+$"));
    static const QRegularExpression zone(
        QStringLiteral("^[^%/\\x00-\\x20\\x7f]{1,%1}$").arg(IF_NAMESIZE - 1));
    QStringList servers;
    for (auto it = line.globalMatch(text); it.hasNext() && servers.size() < kMaxNameservers;) {
        const QString field = it.next().captured(1);
        if (field.isEmpty() || field.size() > 64)
            continue;
        const QByteArray bytes = field.toLatin1();
        char buffer[INET6_ADDRSTRLEN] = {};
        if (in_addr v4{}; inetAton.match(field).hasMatch() && ::inet_aton(bytes.constData(), &v4)) {
            servers << QString::fromLatin1(::inet_ntop(AF_INET, &v4, buffer, sizeof buffer));
            continue;
        }
        const qsizetype percent = field.indexOf(QLatin1Char('%'));
        const QString scope = percent < 0 ? QString() : field.mid(percent + 1);
        in6_addr v6{};
        if (::inet_pton(AF_INET6, bytes.left(percent < 0 ? bytes.size() : percent).constData(),
                        &v6) != 1)
            continue;
        QString server = QString::fromLatin1(::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer));
        // An empty or impossible zone names no link; the C resolver ignores it
        // and still asks the address, so the address stands without it.
        if (percent >= 0 && zone.match(scope).hasMatch())
            server += QLatin1Char('%') + scope;
        servers << server;
    }
    return servers;
}

std::optional<DhcpLeaseRecord> parseNetworkdLease(const QString& text) {
    DhcpLeaseRecord lease;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("ADDRESS=")) && ipv4Bytes(line.mid(8)))
            lease.address = line.mid(8);
        if (line.startsWith(QStringLiteral("SERVER_ADDRESS=")))
            lease.server = ipv4Bytes(line.mid(15));
    }
    if (lease.address.isEmpty() && !lease.server)
        return std::nullopt;
    return lease;
}

std::vector<DhcpLeaseRecord> parseDhclientLeases(const QString& text) {
    static const QRegularExpression interfaceLine(
        QStringLiteral("\\binterface\\s+\"([^\"]{1,15})\"\\s*;"));
    static const QRegularExpression addressLine(
        QStringLiteral("\\bfixed-address\\s+([0-9.]+)\\s*;"));
    static const QRegularExpression serverLine(
        QStringLiteral("\\boption\\s+dhcp-server-identifier\\s+([0-9.]+)\\s*;"));
    // dhclient writes "expire W YYYY/MM/DD HH:MM:SS;" in UTC, "expire epoch N;"
    // with a local time format, or "expire never;".
    static const QRegularExpression expireLine(
        QStringLiteral("\\bexpire\\s+(?:[0-6]\\s+(\\d{4}/\\d{1,2}/"
                       "\\d{1,2}\\s+\\d{1,2}:\\d{2}:\\d{2})|epoch\\s+(\\d{1,12})|(never))\\s*;"));
    std::vector<DhcpLeaseRecord> leases;
    // Blocks found by their braces in one pass: a pattern that looks for the
    // closing brace from every "lease {" would take quadratic time on a file
    // full of unclosed blocks.
    qsizetype close = -1;
    for (qsizetype open = text.indexOf(QLatin1Char('{')); open >= 0;
         open = text.indexOf(QLatin1Char('{'), open + 1)) {
        if (close < open)
            close = text.indexOf(QLatin1Char('}'), open);
        if (close < 0)
            break; // no block after this one can be complete either
        qsizetype word = open;
        while (word > 0 && text.at(word - 1).isSpace())
            --word;
        if (word < 5 || QStringView(text).sliced(word - 5, 5) != QLatin1String("lease"))
            continue;
        const QString body = text.sliced(open + 1, close - open - 1);
        open = close;
        DhcpLeaseRecord lease;
        lease.interfaceName = interfaceLine.match(body).captured(1);
        if (const auto address = addressLine.match(body);
            address.hasMatch() && ipv4Bytes(address.captured(1)))
            lease.address = address.captured(1);
        if (const auto server = serverLine.match(body); server.hasMatch())
            lease.server = ipv4Bytes(server.captured(1));
        if (const auto expire = expireLine.match(body); expire.hasMatch()) {
            if (!expire.captured(3).isEmpty()) {
                lease.neverExpires = true;
            } else if (!expire.captured(2).isEmpty()) {
                lease.expiry =
                    QDateTime::fromSecsSinceEpoch(expire.captured(2).toLongLong(), Qt::UTC);
            } else {
                const QString written = expire.captured(1).simplified();
                QDateTime when = QDateTime::fromString(written, QStringLiteral("yyyy/M/d H:mm:ss"));
                when.setTimeSpec(Qt::UTC);
                if (when.isValid())
                    lease.expiry = when;
            }
        }
        leases.push_back(lease);
    }
    return leases;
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
    case 768:   // ARPHRD_TUNNEL
    case 769:   // ARPHRD_TUNNEL6
    case 776:   // ARPHRD_SIT
    case 778:   // ARPHRD_IPGRE
    case 823:   // ARPHRD_IP6GRE
    case 65534: // ARPHRD_NONE: tun, wireguard
        return QStringLiteral("Tunnel");
    default:
        return std::nullopt;
    }
}

} // namespace vx::host::linux_sources
