#include "host/network/network_store_nm.h"

#include "core/ipv4_address.h"
#include "host/network/network_snapshot.h"
#include "host/network/network_sources.h"
#include "host/network/network_store_linux.h"

#include <QAtomicInteger>
#include <QCborArray>
#include <QCborMap>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSet>

#include <algorithm>
#include <net/if.h>

namespace vx::host {
namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
constexpr int kCallTimeoutMs = 1000;
// The whole reading, so that the kernel backend can still answer within the
// snapshot's time limit when NetworkManager is slow on every call.
constexpr int kReadingTimeoutMs = 3000;
constexpr int kMaxActiveConnections = 256;
// Texts are bounded as they arrive, before anything is built from them, by
// the field each feeds: an interface name by the kernel's limit (IFNAMSIZ
// less its end), a connection name by the app's 256 characters, an address
// text by the app's 100.
constexpr qsizetype kMaxInterfaceNameBytes = IF_NAMESIZE - 1;
constexpr qsizetype kMaxNameCharacters = 256;
constexpr qsizetype kMaxAddressLength = 100;

// NetworkManager stopped answering, or answered something else than its API.
struct Unreadable {};

class Reader {
  public:
    explicit Reader(QDBusConnection bus) : m_bus(std::move(bus)), m_deadline(kReadingTimeoutMs) {}

    // The properties of an object; a call that fails ends the reading.
    QVariantMap properties(const QString& path, const QString& interface) {
        const std::optional<QVariantMap> map = propertiesIfThere(path, interface);
        if (!map)
            throw Unreadable{};
        return *map;
    }

    // The properties of an object, or nothing when the object is gone (an
    // active connection ending while it is read); any other failure ends the reading.
    std::optional<QVariantMap> propertiesIfThere(const QString& path, const QString& interface) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("GetAll"));
        call << interface;
        const QDBusMessage reply = this->call(call);
        if (reply.type() == QDBusMessage::ErrorMessage &&
            (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") ||
             reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")))
            return std::nullopt;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            throw Unreadable{};
        return demarshalMap(reply.arguments().constFirst());
    }

    // The saved settings of a connection profile, setting by setting.
    QHash<QString, QVariantMap> settings(const QString& path) {
        return settingsOf(call(QDBusMessage::createMethodCall(
            kService, path, QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
            QStringLiteral("GetSettings"))));
    }

    // The settings the device runs with now. They differ from the saved
    // profile once the profile is edited and not yet reapplied.
    QHash<QString, QVariantMap> appliedSettings(const QString& devicePath) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            kService, devicePath, QStringLiteral("org.freedesktop.NetworkManager.Device"),
            QStringLiteral("GetAppliedConnection"));
        message << uint(0);
        return settingsOf(call(message));
    }

    static QVariantMap demarshalMap(const QVariant& value) {
        if (value.metaType() == QMetaType::fromType<QVariantMap>())
            return value.toMap();
        if (!value.canConvert<QDBusArgument>())
            return {};
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QStringLiteral("a{sv}"))
            return {};
        QVariantMap map;
        argument >> map;
        return map;
    }

  private:
    // The a{sa{sv}} that leads a reply, setting by setting; none when the
    // call failed or answered another shape.
    static QHash<QString, QVariantMap> settingsOf(const QDBusMessage& reply) {
        QHash<QString, QVariantMap> result;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
            !reply.arguments().constFirst().canConvert<QDBusArgument>())
            return result;
        const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
        if (argument.currentSignature() != QStringLiteral("a{sa{sv}}"))
            return result;
        argument.beginMap();
        while (!argument.atEnd()) {
            QString name;
            argument.beginMapEntry();
            argument >> name;
            result.insert(name, demarshalMap(QVariant::fromValue(argument.asVariant())));
            argument.endMapEntry();
        }
        argument.endMap();
        return result;
    }

    // One call within what is left of the reading's time. A call that gets no
    // answer in time ends the reading: what was read so far is no snapshot.
    QDBusMessage call(const QDBusMessage& message) {
        const qint64 left = m_deadline.remainingTime();
        if (left <= 0)
            throw Unreadable{};
        QDBusMessage reply =
            m_bus.call(message, QDBus::Block, int(std::min<qint64>(kCallTimeoutMs, left)));
        if (reply.type() == QDBusMessage::ErrorMessage &&
            reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
            throw Unreadable{};
        return reply;
    }

    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
};

// The value when it has the type asked for, else nothing: NetworkManager's
// answers are outside input like any other.
template <typename T> std::optional<T> typed(const QVariantMap& map, const QString& key) {
    QVariant value = map.value(key);
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return value.value<T>();
}

// A text of at most `limit` UTF-16 units, else nothing.
std::optional<QString> boundedText(const QVariantMap& map, const QString& key, qsizetype limit) {
    std::optional<QString> text = typed<QString>(map, key);
    if (text && text->size() > limit)
        return std::nullopt;
    return text;
}

// A text of 1 to 256 characters (code points), else nothing.
std::optional<QString> nameText(const QVariantMap& map, const QString& key) {
    std::optional<QString> text = boundedText(map, key, 2 * kMaxNameCharacters);
    if (!text || text->isEmpty() || text->toUcs4().size() > kMaxNameCharacters)
        return std::nullopt;
    return text;
}

std::optional<QString> objectPath(const QVariantMap& map, const QString& key) {
    const auto path = typed<QDBusObjectPath>(map, key);
    if (!path || path->path() == QStringLiteral("/") || path->path().isEmpty())
        return std::nullopt;
    return path->path();
}

QList<QString> objectPaths(const QVariantMap& map, const QString& key) {
    QList<QString> paths;
    QVariant value = map.value(key);
    if (!value.canConvert<QDBusArgument>())
        return paths;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QStringLiteral("ao"))
        return paths;
    QList<QDBusObjectPath> list;
    argument >> list;
    for (const QDBusObjectPath& path : list.mid(0, kMaxActiveConnections))
        paths << path.path();
    return paths;
}

// The text is an address of the config's family: canonical IPv4 for a
// width of 32, IPv6 for 128.
bool isAddressOfWidth(const QString& text, uint width) {
    if (width == 32)
        return Ipv4Address::parse(text).has_value();
    return QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol;
}

// An address text of the config's family within its bound, else nothing.
std::optional<QString> addressText(const QVariantMap& map, const QString& key, uint width) {
    std::optional<QString> text = boundedText(map, key, kMaxAddressLength);
    if (!text || !isAddressOfWidth(*text, width))
        return std::nullopt;
    return text;
}

// An aa{sv} of AddressData/NameserverData: each map's "address" and
// "prefix" (-1 when it has none). A prefix wider than the address, or an
// address of the other family, is no reading of a real address of this
// config: the entry is dropped, as the kernel does.
std::vector<std::pair<QString, int>> addressData(const QVariantMap& map, const QString& key,
                                                 uint width) {
    std::vector<std::pair<QString, int>> result;
    const QVariant value = map.value(key);
    if (!value.canConvert<QDBusArgument>())
        return result;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QStringLiteral("aa{sv}"))
        return result;
    argument.beginArray();
    while (!argument.atEnd()) {
        QVariantMap entry;
        argument >> entry;
        const auto address = addressText(entry, QStringLiteral("address"), width);
        const auto prefix = typed<uint>(entry, QStringLiteral("prefix"));
        if (address && (!prefix || *prefix <= width) && result.size() < 64)
            result.emplace_back(*address, prefix ? int(*prefix) : -1);
    }
    argument.endArray();
    return result;
}

// An aay of IPv6 addresses in network order; entries of another length are none.
QStringList ipv6Servers(const QVariantMap& map, const QString& key) {
    QByteArrayList entries;
    const QVariant value = map.value(key);
    if (value.metaType() == QMetaType::fromType<QByteArrayList>()) {
        entries = value.value<QByteArrayList>();
    } else if (value.canConvert<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QStringLiteral("aay"))
            return {};
        argument >> entries;
    }
    QStringList servers;
    for (const QByteArray& entry : entries.mid(0, 64))
        if (entry.size() == 16)
            servers << QHostAddress(reinterpret_cast<const quint8*>(entry.constData())).toString();
    return servers;
}

std::optional<QString> kindOf(uint deviceType, bool vpn) {
    if (vpn)
        return QStringLiteral("Tunnel");
    switch (deviceType) {
    // A veth (20) is an Ethernet link whose far end is in another namespace,
    // as in a container: nmcli and the kernel backend call it Ethernet too.
    case 1:
    case 20:
        return QStringLiteral("Ethernet");
    case 2:
        return QStringLiteral("IEEE80211");
    case 13:
        return QStringLiteral("Bridge");
    case 16:
    case 29:
        return QStringLiteral("Tunnel"); // tun, WireGuard
    case 23:
        return QStringLiteral("PPP");
    default:
        return std::nullopt;
    }
}

// An active connection that becomes a service, with the interface it is on
// and, when it runs on a device of its own (not a plugin VPN), that device.
struct Service {
    QString name;
    uint deviceType = 0;
    QVariantMap active;
    std::optional<QString> devicePath;
    std::optional<QString> dhcp4Config; // the device's: a DHCP client runs on it
};

// The services, and the one holding the default route when NetworkManager
// names one that is a service.
struct Services {
    std::vector<Service> list;
    std::optional<QString> primary;
};

// A network interface as NetworkManager's device object names it.
struct Interface {
    QString name;
    uint type = 0;
};

std::optional<Interface> interfaceOf(const QVariantMap& device) {
    // Each UTF-16 unit is a byte at least, so a longer text is never measured.
    const auto name = boundedText(device, QStringLiteral("Interface"), kMaxInterfaceNameBytes);
    const uint type = typed<uint>(device, QStringLiteral("DeviceType")).value_or(0);
    // Loopback (type 32) is not a service; a name that would split the key, or
    // that no link of the kernel can have, is no name.
    if (!name || name->isEmpty() || name->toUtf8().size() > kMaxInterfaceNameBytes ||
        name->contains(QLatin1Char('/')) || type == 32 || *name == QStringLiteral("lo"))
        return std::nullopt;
    return Interface{*name, type};
}

QSet<QString> ipv4Addresses(Reader& reader, const QVariantMap& object) {
    QSet<QString> addresses;
    if (const auto path = objectPath(object, QStringLiteral("Ip4Config")))
        for (const auto& entry :
             addressData(reader.properties(
                             *path, QStringLiteral("org.freedesktop.NetworkManager.IP4Config")),
                         QStringLiteral("AddressData"), 32))
            addresses.insert(entry.first);
    return addresses;
}

// The tun and WireGuard devices with the IPv4 addresses they hold: where a
// plugin VPN's traffic goes.
class Tunnels {
  public:
    // The tunnel holding one of the VPN's addresses, read once when first asked.
    std::optional<Interface> of(Reader& reader, const QVariantMap& manager,
                                const QSet<QString>& vpnAddresses) {
        if (!m_read) {
            m_read = true;
            for (const QString& path : objectPaths(manager, QStringLiteral("Devices"))) {
                const QVariantMap device = reader.properties(
                    path, QStringLiteral("org.freedesktop.NetworkManager.Device"));
                const auto tunnel = interfaceOf(device);
                if (tunnel && (tunnel->type == 16 || tunnel->type == 29))
                    // An aggregate, which clang 14 cannot emplace.
                    // NOLINTNEXTLINE(modernize-use-emplace)
                    m_tunnels.push_back({*tunnel, ipv4Addresses(reader, device)});
            }
        }
        for (const auto& [tunnel, addresses] : m_tunnels)
            if (addresses.intersects(vpnAddresses))
                return tunnel;
        return std::nullopt;
    }

  private:
    bool m_read = false;
    std::vector<std::pair<Interface, QSet<QString>>> m_tunnels;
};

// The services by interface name, the first connection on each, cut to the
// ones the snapshot keeps, so that their configs alone are read. A plugin
// VPN lists the device it runs over, whose own connection that is: the VPN
// is the service of the tunnel it made, or of none.
//
// The primary service is the interface of the connection that owns the
// default route (Default, else Default6 when no connection has an IPv4
// default). PrimaryConnection is not it: while a VPN holds the default route
// it names the connection that carries the VPN.
Services servicesOf(Reader& reader, const QVariantMap& manager) {
    Services services;
    QSet<QString> names;
    Tunnels tunnels;
    // The interface of the first connection that owns each default route.
    std::optional<std::optional<QString>> default4, default6;
    for (const QString& activePath : objectPaths(manager, QStringLiteral("ActiveConnections"))) {
        const std::optional<QVariantMap> found = reader.propertiesIfThere(
            activePath, QStringLiteral("org.freedesktop.NetworkManager.Connection.Active"));
        if (!found)
            continue;
        const QVariantMap& active = *found;
        std::optional<Interface> interface;
        std::optional<QString> devicePath, dhcp4Config;
        if (typed<bool>(active, QStringLiteral("Vpn")).value_or(false)) {
            interface = tunnels.of(reader, manager, ipv4Addresses(reader, active));
        } else if (const QList<QString> devices = objectPaths(active, QStringLiteral("Devices"));
                   !devices.isEmpty()) {
            const QVariantMap device = reader.properties(
                devices.first(), QStringLiteral("org.freedesktop.NetworkManager.Device"));
            interface = interfaceOf(device);
            devicePath = devices.first();
            dhcp4Config = objectPath(device, QStringLiteral("Dhcp4Config"));
        }
        const std::optional<QString> name =
            interface ? std::optional(interface->name) : std::nullopt;
        if (!default4 && typed<bool>(active, QStringLiteral("Default")).value_or(false))
            default4 = name;
        if (!default6 && typed<bool>(active, QStringLiteral("Default6")).value_or(false))
            default6 = name;
        if (!interface || names.contains(interface->name))
            continue; // one service per interface: the first connection on it
        names.insert(interface->name);
        services.list.push_back(
            {interface->name, interface->type, active, devicePath, dhcp4Config});
    }
    std::sort(services.list.begin(), services.list.end(),
              [](const Service& a, const Service& b) { return serviceIdLess(a.name, b.name); });
    if (services.list.size() > size_t(kMaxServices))
        services.list.resize(kMaxServices);
    services.primary = default4 ? *default4 : default6.value_or(std::nullopt);
    return services;
}

std::unique_ptr<NetworkStoreConnection> readNetworkManager(const QDBusConnection& bus,
                                                           const QString& clientName) {
    Reader reader(bus);
    KeyValueNetworkStore store;
    const QVariantMap manager =
        reader.properties(kManagerPath, QStringLiteral("org.freedesktop.NetworkManager"));
    const Services services = servicesOf(reader, manager);
    if (services.primary)
        store.values.insert(QStringLiteral("State:/Network/Global/IPv4"),
                            QCborMap{{QStringLiteral("PrimaryService"), *services.primary}});
    for (const auto& [name, type, active, devicePath, dhcp4Config] : services.list) {
        const QString state = QStringLiteral("State:/Network/Service/") + name;
        const QString setup = QStringLiteral("Setup:/Network/Service/") + name;

        QStringList dns;
        QCborMap ipv4{{QStringLiteral("InterfaceName"), name}};
        if (const auto path = objectPath(active, QStringLiteral("Ip4Config"))) {
            const QVariantMap config = reader.properties(
                *path, QStringLiteral("org.freedesktop.NetworkManager.IP4Config"));
            QCborArray addresses, masks;
            for (const auto& [address, prefix] :
                 addressData(config, QStringLiteral("AddressData"), 32)) {
                addresses.append(address);
                masks.append(prefix < 0 ? QString() : linux_sources::maskText(prefix));
            }
            ipv4.insert(QStringLiteral("Addresses"), addresses);
            ipv4.insert(QStringLiteral("SubnetMasks"), masks);
            if (const auto gateway = addressText(config, QStringLiteral("Gateway"), 32))
                ipv4.insert(QStringLiteral("Router"), *gateway);
            for (const auto& server : addressData(config, QStringLiteral("NameserverData"), 32))
                dns << server.first;
        }
        store.values.insert(state + QStringLiteral("/IPv4"), ipv4);
        if (const auto path = objectPath(active, QStringLiteral("Ip6Config"))) {
            const QVariantMap config = reader.properties(
                *path, QStringLiteral("org.freedesktop.NetworkManager.IP6Config"));
            QCborArray addresses, prefixes;
            for (const auto& [address, prefix] :
                 addressData(config, QStringLiteral("AddressData"), 128)) {
                addresses.append(address);
                prefixes.append(prefix);
            }
            QCborMap ipv6{{QStringLiteral("InterfaceName"), name},
                          {QStringLiteral("Addresses"), addresses},
                          {QStringLiteral("PrefixLength"), prefixes}};
            if (const auto gateway = addressText(config, QStringLiteral("Gateway"), 128))
                ipv6.insert(QStringLiteral("Router"), *gateway);
            store.values.insert(state + QStringLiteral("/IPv6"), ipv6);
            dns << ipv6Servers(config, QStringLiteral("Nameservers"));
        }
        if (!dns.isEmpty())
            store.values.insert(
                state + QStringLiteral("/DNS"),
                QCborMap{{QStringLiteral("ServerAddresses"), QCborArray::fromStringList(dns)}});
        if (dhcp4Config) {
            const QVariantMap dhcp = reader.properties(
                *dhcp4Config, QStringLiteral("org.freedesktop.NetworkManager.DHCP4Config"));
            const QVariantMap options = Reader::demarshalMap(dhcp.value(QStringLiteral("Options")));
            if (const auto server = boundedText(options, QStringLiteral("dhcp_server_identifier"),
                                                kMaxAddressLength))
                if (const auto bytes = linux_sources::ipv4Bytes(*server))
                    store.leases.insert(name, DhcpLease{{{54, *bytes}}});
        }
        const auto setSetup = [&](const char* suffix, const char* key, const QString& value) {
            store.values.insert(setup + QLatin1String(suffix),
                                QCborMap{{QLatin1String(key), value}});
        };
        // A plugin VPN's applied settings are not on the bus (its device is
        // the carrier's), so its methods stay unknown.
        if (devicePath) {
            const auto applied = reader.appliedSettings(*devicePath);
            const auto method4 =
                typed<QString>(applied.value(QStringLiteral("ipv4")), QStringLiteral("method"));
            const auto method6 =
                typed<QString>(applied.value(QStringLiteral("ipv6")), QStringLiteral("method"));
            // "auto" asks for whatever the link offers; only a DHCP config on
            // the device says DHCP gave the address.
            if (method4 == QStringLiteral("auto") && dhcp4Config)
                setSetup("/IPv4", "ConfigMethod", QStringLiteral("DHCP"));
            else if (method4 == QStringLiteral("manual"))
                setSetup("/IPv4", "ConfigMethod", QStringLiteral("Manual"));
            if (method6 == QStringLiteral("auto") || method6 == QStringLiteral("dhcp"))
                setSetup("/IPv6", "ConfigMethod", QStringLiteral("Automatic"));
            else if (method6 == QStringLiteral("manual"))
                setSetup("/IPv6", "ConfigMethod", QStringLiteral("Manual"));
        }
        if (const auto path = objectPath(active, QStringLiteral("Connection"))) {
            const auto settings = reader.settings(*path);
            if (const auto id =
                    nameText(settings.value(QStringLiteral("connection")), QStringLiteral("id")))
                setSetup("", "UserDefinedName", *id);
        }
        if (const auto kind =
                kindOf(type, typed<bool>(active, QStringLiteral("Vpn")).value_or(false)))
            setSetup("/Interface", "Type", *kind);
    }
    return store.open(clientName);
}

} // namespace

NetworkManagerStore::NetworkManagerStore(QString busAddress)
    : m_busAddress(std::move(busAddress)) {}

std::unique_ptr<NetworkStoreConnection> NetworkManagerStore::open(const QString& clientName) {
    static QAtomicInteger<quint64> connections;
    QDBusConnection bus =
        m_busAddress.isEmpty()
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(m_busAddress,
                                            QStringLiteral("vx-network-%1").arg(++connections));
    const auto disconnect = qScopeGuard([&] {
        if (!m_busAddress.isEmpty())
            QDBusConnection::disconnectFromBus(bus.name());
    });
    if (!bus.isConnected())
        return nullptr;
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << kService;
    const QDBusMessage owned = bus.call(hasOwner, QDBus::Block, kCallTimeoutMs);
    if (owned.type() != QDBusMessage::ReplyMessage || owned.arguments().value(0) != QVariant(true))
        return nullptr;
    try {
        return readNetworkManager(bus, clientName);
    } catch (const Unreadable&) {
        return nullptr;
    }
}

LinuxSystemNetworkStore::LinuxSystemNetworkStore(QString busAddress)
    : m_busAddress(std::move(busAddress)) {}

std::unique_ptr<NetworkStoreConnection> LinuxSystemNetworkStore::open(const QString& clientName) {
    NetworkManagerStore networkManager(m_busAddress);
    if (auto connection = networkManager.open(clientName))
        return connection;
    LinuxNetworkStore kernel;
    return kernel.open(clientName);
}

} // namespace vx::host
