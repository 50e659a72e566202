#include "host/network/network_store_linux.h"

#include "host/network/kernel_facts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QtEndian>

#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::host {
namespace {

using namespace linux_sources;
using namespace std::chrono_literals;

// Per attempt: a failed reading is taken twice, and both together must leave
// the snapshot within the app's 8 s wait beside NetworkManager's 1 s + 3 s and
// systemd-resolved's 1 s. A dump takes milliseconds.
constexpr auto kNetlinkBudget = 1s;
constexpr int kResolvedTimeoutMs = 1000;
constexpr int kMaxLeaseFiles = 16;
// The destination whose route tells where the traffic goes: a well-known
// public address (8.8.8.8), as users of `ip route get` ask, which a full
// tunnel carries like any other. A reserved range (the documentation
// networks) would not do: hosts and VPN clients often hold blackhole or
// unreachable routes for such bogons. The question is a routing lookup; no
// packet is sent.
constexpr quint32 kPublicDestination = 0x08080808;

// At most kMaxSourceBytes of a regular file; empty for anything else. Opened
// close-on-exec and without blocking, so a FIFO or device at the path
// neither hangs the snapshot nor leaks into a program started meanwhile.
QString readSource(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.resize(kMaxSourceBytes);
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += got;
        }
        bytes.truncate(filled);
    }
    ::close(fd);
    return QString::fromUtf8(bytes);
}

linux_sources::SysfsFacts sysfsFacts(const QString& interfaceName) {
    const QString base = QStringLiteral("/sys/class/net/") + interfaceName;
    SysfsFacts facts;
    facts.wireless = QFileInfo::exists(base + QStringLiteral("/wireless")) ||
                     QFileInfo::exists(base + QStringLiteral("/phy80211"));
    facts.bridge = QFileInfo::exists(base + QStringLiteral("/bridge"));
    facts.tun = QFileInfo::exists(base + QStringLiteral("/tun_flags"));
    facts.device = QFileInfo::exists(base + QStringLiteral("/device"));
    return facts;
}

// systemd-resolved's servers, by link (index 0 is global), from its DNS
// property (a(iiay)); nothing when it does not run or answers another shape.
std::optional<kernel::ResolverFacts> resolvedServers() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.resolve1"), QStringLiteral("/org/freedesktop/resolve1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.resolve1.Manager") << QStringLiteral("DNS");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kResolvedTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const auto list = value.value<QDBusArgument>();
    if (list.currentSignature() != QStringLiteral("a(iiay)"))
        return std::nullopt;
    kernel::ResolverFacts facts;
    facts.perLink = true;
    list.beginArray();
    while (!list.atEnd()) {
        int index = 0, family = 0;
        QByteArray raw;
        list.beginStructure();
        list >> index >> family >> raw;
        list.endStructure();
        QHostAddress address;
        if (family == AF_INET && raw.size() == 4)
            address.setAddress(qFromBigEndian<quint32>(raw.constData()));
        else if (family == AF_INET6 && raw.size() == 16)
            address.setAddress(reinterpret_cast<const quint8*>(raw.constData()));
        if (address.isNull())
            continue;
        QStringList& servers = index == 0 ? facts.global : facts.links[index];
        if (servers.size() < 16 && !servers.contains(address.toString()))
            servers << address.toString();
    }
    list.endArray();
    return facts;
}

} // namespace

LinuxNetworkStore::LinuxNetworkStore(std::function<int()> openNetlinkSocket)
    : m_openNetlinkSocket(std::move(openNetlinkSocket)) {}

std::unique_ptr<NetworkStoreConnection> LinuxNetworkStore::open(const QString& clientName) {
    kernel::KernelFacts facts;
    const netlink::Dump dump =
        netlink::readKernel(kNetlinkBudget, m_openNetlinkSocket, kPublicDestination);
    if (dump.failed)
        return nullptr;
    facts.links = dump.links;
    facts.addresses = dump.addresses;
    facts.globalRouteInterface = dump.routeInterface;
    facts.now = QDateTime::currentDateTimeUtc();
    facts.routes4 = parseIpv4DefaultRoutes(readSource(QStringLiteral("/proc/net/route")));
    facts.routes6 = parseIpv6DefaultRoutes(readSource(QStringLiteral("/proc/net/ipv6_route")));
    facts.interfacesFile = readSource(QStringLiteral("/etc/network/interfaces"));
    if (const auto resolved = resolvedServers())
        facts.resolver = *resolved;
    else
        facts.resolver.global = parseResolvConf(readSource(QStringLiteral("/etc/resolv.conf")));

    // sysfs tells which links are hardware, so it is read before the services
    // are chosen; lease files only for the services that are kept.
    for (const netlink::Link& link : facts.links)
        if (!(link.flags & IFF_LOOPBACK))
            facts.sysfs.insert(link.name, sysfsFacts(link.name));
    const std::vector<netlink::Link> services = kernel::survivingServices(facts);
    for (const netlink::Link& link : services) {
        const QString networkd =
            readSource(QStringLiteral("/run/systemd/netif/leases/%1").arg(link.index));
        if (!networkd.isEmpty())
            facts.networkdLeases.insert(link.index, networkd);
    }
    if (!services.empty()) {
        const QDir dhclient(QStringLiteral("/var/lib/dhcp"));
        const QStringList files =
            dhclient.entryList({QStringLiteral("dhclient*.leases")}, QDir::Files, QDir::Name);
        for (const QString& file : files.mid(0, kMaxLeaseFiles))
            facts.dhclientLeases << readSource(dhclient.filePath(file));
    }
    return kernel::mergeKernelFacts(facts).open(clientName);
}

} // namespace vx::host
