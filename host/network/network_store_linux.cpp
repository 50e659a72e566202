#include "network_store_linux.h"

#include "network_sources.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QtEndian>

#include <cerrno>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef IFA_PROTO
#define IFA_PROTO 11
#endif
#ifndef IFAPROT_KERNEL_RA
#define IFAPROT_KERNEL_RA 2
#endif

namespace vx::host {
namespace {

using namespace linux_sources;

struct KernelAddress {
    QString interfaceName;
    int family = 0;
    QString address;
    int prefixLength = 0;
    bool permanent = true;
    bool fromRouterAdvertisement = false;
};

QString readSource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxSourceBytes));
}

// Every address of every interface, as the kernel reports it (RTM_GETADDR dump).
std::vector<KernelAddress> kernelAddresses() {
    std::vector<KernelAddress> result;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return result;
    struct {
        nlmsghdr header;
        ifaddrmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ifa_family = AF_UNSPEC;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        ::close(fd);
        return result;
    }
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    while (!done) {
        const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        int remaining = static_cast<int>(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (header->nlmsg_type != RTM_NEWADDR)
                continue;
            const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
            if (message->ifa_family != AF_INET && message->ifa_family != AF_INET6)
                continue;
            KernelAddress address;
            address.family = message->ifa_family;
            address.prefixLength = message->ifa_prefixlen;
            quint32 flags = message->ifa_flags;
            const void* local = nullptr;
            const void* peer = nullptr;
            int attributesLength = static_cast<int>(IFA_PAYLOAD(header));
            for (auto* attribute = IFA_RTA(message); RTA_OK(attribute, attributesLength);
                 attribute = RTA_NEXT(attribute, attributesLength)) {
                if (attribute->rta_type == IFA_LOCAL)
                    local = RTA_DATA(attribute);
                else if (attribute->rta_type == IFA_ADDRESS)
                    peer = RTA_DATA(attribute);
                else if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(quint32))
                    flags = *static_cast<const quint32*>(RTA_DATA(attribute));
                else if (attribute->rta_type == IFA_PROTO && RTA_PAYLOAD(attribute) >= 1)
                    address.fromRouterAdvertisement =
                        *static_cast<const quint8*>(RTA_DATA(attribute)) == IFAPROT_KERNEL_RA;
            }
            // IPv4 puts the interface's own address in IFA_LOCAL; IPv6 only in IFA_ADDRESS.
            const void* own = local ? local : peer;
            char name[IF_NAMESIZE] = {};
            if (!own || !::if_indextoname(message->ifa_index, name))
                continue;
            address.interfaceName = QString::fromLocal8Bit(name);
            address.address = address.family == AF_INET
                                  ? QHostAddress(qFromBigEndian<quint32>(own)).toString()
                                  : QHostAddress(static_cast<const quint8*>(own)).toString();
            address.permanent = flags & IFA_F_PERMANENT;
            result.push_back(address);
        }
    }
    ::close(fd);
    return result;
}

QString maskText(int prefixLength) {
    const quint32 mask = prefixLength <= 0 ? 0 : ~quint32{0} << (32 - std::min(prefixLength, 32));
    return QHostAddress(mask).toString();
}

bool isLoopback(const QString& interfaceName) {
    QFile type(QStringLiteral("/sys/class/net/%1/type").arg(interfaceName));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "772"; // ARPHRD_LOOPBACK
}

SysfsFacts sysfsFacts(const QString& interfaceName) {
    const QString base = QStringLiteral("/sys/class/net/") + interfaceName;
    SysfsFacts facts;
    bool ok = false;
    const int type = readSource(base + QStringLiteral("/type")).trimmed().toInt(&ok);
    facts.type = ok ? type : -1;
    facts.wireless = QFileInfo::exists(base + QStringLiteral("/wireless")) ||
                     QFileInfo::exists(base + QStringLiteral("/phy80211"));
    facts.bridge = QFileInfo::exists(base + QStringLiteral("/bridge"));
    facts.tun = QFileInfo::exists(base + QStringLiteral("/tun_flags"));
    return facts;
}

std::optional<QByteArray> leaseServer(const QString& interfaceName) {
    const unsigned index = ::if_nametoindex(interfaceName.toLocal8Bit().constData());
    if (index != 0) {
        const QString networkd = readSource(QStringLiteral("/run/systemd/netif/leases/%1").arg(index));
        if (const auto server = parseNetworkdLeaseServer(networkd))
            return server;
    }
    const QDir dhclient(QStringLiteral("/var/lib/dhcp"));
    std::optional<QByteArray> server;
    for (const QString& file : dhclient.entryList({QStringLiteral("dhclient*.leases")}, QDir::Files, QDir::Name))
        if (auto found = parseDhclientLeaseServer(readSource(dhclient.filePath(file)), interfaceName))
            server = found;
    return server;
}

} // namespace

std::unique_ptr<NetworkStoreConnection> LinuxNetworkStore::open(const QString& clientName) {
    KeyValueNetworkStore reading;
    const std::vector<KernelAddress> addresses = kernelAddresses();
    const auto routes4 = parseIpv4DefaultRoutes(readSource(QStringLiteral("/proc/net/route")));
    const auto routes6 = parseIpv6DefaultRoutes(readSource(QStringLiteral("/proc/net/ipv6_route")));
    const auto configured = parseInterfacesFile(readSource(QStringLiteral("/etc/network/interfaces")));
    QString resolver = readSource(QStringLiteral("/run/systemd/resolve/resolv.conf"));
    if (resolver.isEmpty())
        resolver = readSource(QStringLiteral("/etc/resolv.conf"));
    const QStringList nameservers = parseResolvConf(resolver);

    const std::optional<DefaultRoute> primary = preferredRoute(routes4);
    if (primary)
        reading.values.insert(QStringLiteral("State:/Network/Global/IPv4"),
                              QCborMap{{QStringLiteral("PrimaryService"), primary->interfaceName}});

    QStringList services;
    for (const KernelAddress& a : addresses)
        if (!services.contains(a.interfaceName) && !isLoopback(a.interfaceName))
            services << a.interfaceName;

    for (const QString& name : services) {
        const QString state = QStringLiteral("State:/Network/Service/") + name;
        const QString setup = QStringLiteral("Setup:/Network/Service/") + name;
        QCborArray v4, masks, v6, prefixes;
        bool dynamic4 = false, automatic6 = false;
        for (const KernelAddress& a : addresses) {
            if (a.interfaceName != name)
                continue;
            if (a.family == AF_INET) {
                v4.append(a.address);
                masks.append(maskText(a.prefixLength));
                dynamic4 = dynamic4 || !a.permanent; // a lease lifetime: DHCP
            } else {
                v6.append(a.address);
                prefixes.append(a.prefixLength);
                automatic6 = automatic6 || a.fromRouterAdvertisement ||
                             (!a.permanent && !a.address.startsWith(QStringLiteral("fe80:")));
            }
        }
        const auto routerOf = [&](const std::vector<DefaultRoute>& routes) -> std::optional<QString> {
            std::vector<DefaultRoute> mine;
            std::copy_if(routes.begin(), routes.end(), std::back_inserter(mine),
                         [&](const DefaultRoute& r) { return r.interfaceName == name && !r.gateway.isEmpty(); });
            const auto best = preferredRoute(mine);
            return best ? std::optional(best->gateway) : std::nullopt;
        };
        const auto addFamily = [&](const char* family, const QCborArray& list, const char* lengthsKey,
                                   const QCborArray& lengths, const std::vector<DefaultRoute>& routes) {
            if (list.isEmpty())
                return;
            QCborMap dictionary{{QStringLiteral("InterfaceName"), name},
                                {QStringLiteral("Addresses"), list},
                                {QLatin1String(lengthsKey), lengths}};
            if (const auto router = routerOf(routes))
                dictionary.insert(QStringLiteral("Router"), *router);
            reading.values.insert(state + QLatin1Char('/') + QLatin1String(family), dictionary);
        };
        addFamily("IPv4", v4, "SubnetMasks", masks, routes4);
        addFamily("IPv6", v6, "PrefixLength", prefixes, routes6);
        // The resolver configuration is system-wide: it is the primary service's.
        if (primary && primary->interfaceName == name && !nameservers.isEmpty())
            reading.values.insert(state + QStringLiteral("/DNS"),
                                  QCborMap{{QStringLiteral("ServerAddresses"), QCborArray::fromStringList(nameservers)}});

        const std::optional<QByteArray> server = leaseServer(name);
        if (server)
            reading.leases.insert(name, DhcpLease{{{54, *server}}});
        const auto setSetup = [&](const char* suffix, const char* key, const QString& value) {
            reading.values.insert(setup + QLatin1String(suffix), QCborMap{{QLatin1String(key), value}});
        };
        // A method is named only on evidence: a lease, a lease lifetime, an
        // address from router advertisements, or the OS configuration file.
        const ConfiguredMethods methods = configured.value(name);
        if (server || dynamic4 || methods.inet == QStringLiteral("dhcp"))
            setSetup("/IPv4", "ConfigMethod", QStringLiteral("DHCP"));
        else if (methods.inet == QStringLiteral("static"))
            setSetup("/IPv4", "ConfigMethod", QStringLiteral("Manual"));
        if (automatic6 || methods.inet6 == QStringLiteral("auto"))
            setSetup("/IPv6", "ConfigMethod", QStringLiteral("Automatic"));
        else if (methods.inet6 == QStringLiteral("static"))
            setSetup("/IPv6", "ConfigMethod", QStringLiteral("Manual"));
        if (const auto kind = kindFromSysfs(sysfsFacts(name)))
            setSetup("/Interface", "Type", *kind);
    }
    return reading.open(clientName);
}

} // namespace vx::host
