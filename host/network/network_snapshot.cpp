/*
 * Builds the list of network services that the channel answers with, out of the keys and
 * dictionaries of a configuration store. A call to the handler starts a job on the snapshot pool;
 * the job opens one connection, collects the service ids from the key list and turns each id into
 * an entry map through the same connection. The finished array is then posted back to the thread
 * of the handler's context object, where the answer is given. Values that are absent or of the
 * wrong type become empty or placeholder fields, so one bad dictionary does not stop the others.
 */
#include "host/network/network_snapshot.h"

#include "core/ipv4_address.h"
#include "core/network_channel.h"
#include "platform/thread_pools.h"

#include <QCborMap>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace vx::host {
namespace {

namespace key = network_channel::key;
namespace wire_mode = network_channel::mode;

const QString kClientName = QStringLiteral("VX local network details");
const QString kServicePattern = QStringLiteral("State:/Network/Service/.*/IPv[46]");
const QString kNote = QStringLiteral("Service-scoped OS configuration. Supplemental or VPN DNS "
                                     "policies may differ; unavailable fields are not inferred.");
constexpr int kServerIdentifierOption = 54;

// A dictionary with text keys, or an empty one for anything else.
QCborMap dictionary(NetworkStoreConnection& store, const QString& key) {
    const std::optional<QCborValue> value = store.copyValue(key);
    if (!value || !value->isMap())
        return {};
    const QCborMap map = value->toMap();
    // One key that is not text discards the whole map, so callers see the dictionary as absent
    // rather than half read.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (!it.key().isString())
            return {};
    return map;
}

std::optional<QString> text(const QCborMap& map, const char* key) {
    // A missing key yields an undefined value, which is no string, so it ends as nothing just like
    // a value of another type. An empty string does count as present.
    const QCborValue value = map.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// The entries of a list of one type; a list with any other element counts as absent.
template <typename Accept> QCborArray listOf(const QCborMap& map, const char* key, Accept accept) {
    const QCborValue value = map.value(QLatin1String(key));
    if (!value.isArray())
        return {};
    const QCborArray list = value.toArray();
    // Dropping the whole list, instead of skipping the bad element, keeps positions meaningful:
    // buildEntry pairs addresses with masks and prefix lengths by index, and a skipped element
    // would shift every later pair.
    for (const auto& item : list)
        if (!accept(item))
            return {};
    return list;
}

QCborArray texts(const QCborMap& map, const char* key) {
    return listOf(map, key, [](const QCborValue& v) { return v.isString(); });
}

QCborArray integers(const QCborMap& map, const char* key) {
    return listOf(map, key, [](const QCborValue& v) { return v.isInteger(); });
}

// Joins what is in effect for a service (the "State:" keys) with what is configured for it (the
// "Setup:" keys). Each dictionary may be missing; its fields then take their fallbacks and the
// entry is still made.
QCborMap buildEntry(NetworkStoreConnection& store, const QString& id,
                    const std::optional<QString>& primary) {
    const QString service = QStringLiteral("State:/Network/Service/") + id;
    const QString setup = QStringLiteral("Setup:/Network/Service/") + id;
    const QCborMap ipv4 = dictionary(store, service + QStringLiteral("/IPv4"));
    const QCborMap ipv6 = dictionary(store, service + QStringLiteral("/IPv6"));
    const QCborMap dns = dictionary(store, service + QStringLiteral("/DNS"));

    const std::optional<QString> name4 = text(ipv4, "InterfaceName");
    const std::optional<QString> name6 = text(ipv6, "InterfaceName");
    const QString interfaceName = name4 ? *name4 : name6 ? *name6 : id;
    // An entry describes one interface, and the IPv4 name wins. With IPv4 on en0 and IPv6 on utun2
    // the entry is for en0, and the IPv6 addresses and router are left out. Without an IPv4 name
    // the IPv6 name was taken above, so the two agree.
    const bool ipv6Belongs = !name6 || *name6 == interfaceName;

    QCborArray addresses;
    const QCborArray addresses4 = texts(ipv4, "Addresses");
    const QCborArray masks = texts(ipv4, "SubnetMasks");
    // The address list sets the count and masks may run short: two addresses with one mask give
    // the second an empty mask text, and surplus masks are ignored.
    for (qsizetype i = 0; i < std::min<qsizetype>(kMaxAddressesPerFamily, addresses4.size()); ++i)
        addresses.append(
            QCborMap{{key::ip, addresses4.at(i)},
                     {key::mask, i < masks.size() ? masks.at(i) : QCborValue(QString())}});
    if (ipv6Belongs) {
        const QCborArray addresses6 = texts(ipv6, "Addresses");
        const QCborArray prefixes = integers(ipv6, "PrefixLength");
        // A missing prefix length is written as -1, because 0 is a valid length and could not be
        // told from it.
        for (qsizetype i = 0; i < std::min<qsizetype>(kMaxAddressesPerFamily, addresses6.size());
             ++i)
            addresses.append(
                QCborMap{{key::ip, addresses6.at(i)},
                         {key::prefix, i < prefixes.size() ? prefixes.at(i) : QCborValue(-1)}});
    }

    const std::optional<QString> method4 =
        text(dictionary(store, setup + QStringLiteral("/IPv4")), "ConfigMethod");
    const std::optional<QString> method6 =
        text(dictionary(store, setup + QStringLiteral("/IPv6")), "ConfigMethod");
    // An empty optional compares unequal to any string, so a missing method falls through to
    // unknown, as does one not listed here.
    const QLatin1String mode4 = method4 == QStringLiteral("DHCP")     ? wire_mode::dhcp
                                : method4 == QStringLiteral("Manual") ? wire_mode::manual
                                                                      : wire_mode::unknown;
    const QLatin1String mode6 = method6 == QStringLiteral("Manual")      ? wire_mode::manual
                                : method6 == QStringLiteral("Automatic") ? wire_mode::automatic
                                                                         : wire_mode::unknown;

    std::optional<QString> dhcpServer;
    if (const std::optional<DhcpLease> lease = store.copyDhcpInfo(id)) {
        const std::optional<QByteArray> option =
            store.dhcpOptionData(*lease, kServerIdentifierOption);
        if (option && option->size() == 4)
            dhcpServer = Ipv4Address(static_cast<std::uint8_t>(option->at(0)),
                                     static_cast<std::uint8_t>(option->at(1)),
                                     static_cast<std::uint8_t>(option->at(2)),
                                     static_cast<std::uint8_t>(option->at(3)))
                             .toString();
    }

    const std::optional<QString> type =
        text(dictionary(store, setup + QStringLiteral("/Interface")), "Type");
    // The configured type comes first; the interface name is consulted only without one, and then
    // only to recognise a tunnel.
    const QString kind = type ? *type
                         : interfaceName.startsWith(QStringLiteral("utun"))
                             ? QStringLiteral("Tunnel (VPN status unavailable)")
                             : QStringLiteral("Type unavailable");

    QCborArray gateways;
    if (const auto router = text(ipv4, "Router"))
        gateways.append(*router);
    if (ipv6Belongs)
        if (const auto router = text(ipv6, "Router"))
            gateways.append(*router);

    // A service named Wi-Fi on en0 is shown as "Wi-Fi (en0)"; without a name of its own it becomes
    // "en0 (en0)".
    const QString displayName =
        text(dictionary(store, setup), "UserDefinedName").value_or(interfaceName);

    // "Up" is derived, not read: it means that at least one address was collected above, so an
    // IPv6 address left out for belonging to another interface does not count.
    QCborMap entry{
        {key::id, id},
        {key::name, displayName + QStringLiteral(" (") + interfaceName + QLatin1Char(')')},
        {key::kind, kind},
        {key::up, !addresses.isEmpty()},
        {key::isDefault, primary.has_value() && *primary == id},
        {key::addresses, addresses},
        {key::gateways, gateways},
        {key::dns, texts(dns, "ServerAddresses")},
        {key::mode4, mode4},
        {key::mode6, mode6},
        {key::note, kNote},
    };
    // The key is left out when no server is known, so readers must test for its presence.
    if (dhcpServer)
        entry.insert(key::dhcpServer, *dhcpServer);
    return entry;
}

} // namespace

QThreadPool& snapshotPool() {
    // Snapshots may overlap (the page and the panel each ask); more than four
    // wait their turn rather than add threads. They come seldom: an idle
    // thread goes after 5 s instead of waiting half a minute for the next one.
    static QThreadPool& pool = newLastingPool(4, 5000);
    return pool;
}

bool serviceIdLess(const QString& a, const QString& b) {
    // The two orders differ beyond U+FFFF: U+1F600 starts with the unit D83D and would sort before
    // U+FF5E by units, but comes after it by code points.
    return a.toUcs4() < b.toUcs4();
}

QCborArray buildNetworkSnapshot(NetworkStore& storeSource) {
    const std::unique_ptr<NetworkStoreConnection> store = storeSource.open(kClientName);
    if (!store)
        return {};
    // Read once for all entries. Without this key no entry is marked as default.
    const std::optional<QString> primary =
        text(dictionary(*store, QStringLiteral("State:/Network/Global/IPv4")), "PrimaryService");

    QStringList ids;
    for (const QString& key : store->copyKeyList(kServicePattern).value_or(QStringList())) {
        const QStringList pieces = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // "State:/Network/Service/A/IPv4" splits into 5 pieces with the id A at index 3. The
        // pattern's ".*" also matches slashes and nothing at all, so keys with a longer or empty
        // id are dropped here.
        if (pieces.size() == 5)
            ids << pieces[3];
    }
    // A service with both IPv4 and IPv6 is listed twice. Sorting puts the duplicates side by side,
    // which std::unique needs, and the limit comes last so that it counts services, not keys.
    std::sort(ids.begin(), ids.end(), serviceIdLess);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() > kMaxServices)
        ids.resize(kMaxServices);

    QCborArray entries;
    for (const QString& id : ids)
        entries.append(buildEntry(*store, id, primary));
    return entries;
}

NetworkChannelHandler::NetworkChannelHandler(std::shared_ptr<NetworkStore> store)
    : m_store(std::move(store)),
      // Made on the main thread, so answers posted to it run there. A worker
      // holds it while posting, so it may be the last to let it go; it then
      // deletes it later, after the answer it just posted. So the answer also
      // asks, on the main thread, whether a handler is still there.
      m_context(new QObject,
                [](QObject* context) {
                    if (context->thread() == QThread::currentThread())
                        delete context;
                    else
                        context->deleteLater();
                }),
      // Held by the handler and its copies alone, never by a worker.
      m_alive(std::make_shared<bool>(true)) {
    if (!m_store)
        throw std::invalid_argument("the network channel needs a store");
}

void NetworkChannelHandler::operator()(const MethodCall& call,
                                       const MethodChannel::ResultCallback& answer) const {
    if (call.method != network_channel::method::snapshot) {
        answer(MethodResult::notImplemented());
        return;
    }
    // The job shares ownership of the store, which therefore outlives the handler if need be. The
    // context and the alive flag are held weakly: once the last handler copy is gone, the result
    // is dropped and the answer is not called.
    snapshotPool().start([store = m_store, context = std::weak_ptr<QObject>(m_context),
                          alive = std::weak_ptr<const bool>(m_alive), answer] {
        const QCborArray snapshot = buildNetworkSnapshot(*store);
        if (const std::shared_ptr<QObject> target = context.lock())
            QMetaObject::invokeMethod(
                target.get(),
                [answer, snapshot, alive] {
                    if (!alive.expired())
                        answer(MethodResult::success(snapshot));
                },
                Qt::QueuedConnection);
    });
}

} // namespace vx::host
