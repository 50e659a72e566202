/*
 * Turns one KernelFacts reading into the key-value content of a network store. survivingServices
 * picks and orders the links that count as services; mergeKernelFacts starts from that list,
 * chooses the primary among it, then writes the address, DNS, lease and method entries link by
 * link. Both judge a link's state through operationallyUp, so selection and merge agree on what is
 * up. Addresses, per-link DNS servers and networkd leases are joined to a link by index, but
 * routes, sysfs facts and dhclient leases by name.
 */
#include "host/network/kernel_facts.h"

#include "host/network/network_snapshot.h"

#include <QCborArray>
#include <QCborMap>
#include <QHostAddress>

#include <algorithm>
#include <net/if.h>
#include <sys/socket.h>

namespace vx::host::kernel {
namespace {

using namespace linux_sources;

// Administratively up and with a carrier (IFF_RUNNING is the kernel's
// operational state UP, or UNKNOWN for links that cannot tell).
bool operationallyUp(const netlink::Link& link) {
    return (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
}

std::optional<QString> routerOf(const std::vector<DefaultRoute>& routes, const QString& name) {
    // Routes without a gateway are dropped before the preference is applied, so an on-link default
    // cannot hide a gateway on the same interface.
    std::vector<DefaultRoute> mine;
    std::copy_if(
        routes.begin(), routes.end(), std::back_inserter(mine),
        [&](const DefaultRoute& r) { return r.interfaceName == name && !r.gateway.isEmpty(); });
    const auto best = preferredRoute(mine);
    return best ? std::optional(best->gateway) : std::nullopt;
}

// The server of the newest lease that still holds an address the link has now.
std::optional<QByteArray> leaseServer(const std::vector<DhcpLeaseRecord>& leases,
                                      const QString& name, const QStringList& addresses,
                                      const QDateTime& now) {
    // Each match overwrites the one before, so the last in list order wins. That is the newest
    // because dhclient appends to its lease file; the records must therefore stay in file order.
    std::optional<QByteArray> server;
    for (const DhcpLeaseRecord& lease : leases) {
        // A record with neither an expiry nor the never-expires mark counts as not current, and
        // one that expires exactly now has expired.
        const bool current = lease.neverExpires || (lease.expiry && *lease.expiry > now);
        if (lease.interfaceName == name && addresses.contains(lease.address) && current &&
            lease.server)
            server = lease.server;
    }
    return server;
}

} // namespace

std::vector<netlink::Link> survivingServices(const KernelFacts& facts) {
    QSet<int> holdsIpv4, holdsRoutableIpv6;
    for (const netlink::Address& a : facts.addresses) {
        if (a.family == AF_INET)
            holdsIpv4.insert(a.index);
        else if (!QHostAddress(a.address).isLinkLocal())
            holdsRoutableIpv6.insert(a.index);
    }
    const auto carriesDefaultRoute = [&](const netlink::Link& link) {
        const auto on = [&](const DefaultRoute& r) { return r.interfaceName == link.name; };
        // An empty optional equals no index, so a missing kernel route needs no check of its own
        // here.
        return facts.globalRouteInterface == link.index ||
               std::any_of(facts.routes4.begin(), facts.routes4.end(), on) ||
               std::any_of(facts.routes6.begin(), facts.routes6.end(), on);
    };
    const auto isService = [&](const netlink::Link& link) {
        if (link.flags & IFF_LOOPBACK)
            return false;
        // Tested before the link's state, so a link that lost its carrier but kept its IPv4
        // address stays a service. mergeKernelFacts then gives it an IPv4 entry with just the
        // interface name.
        if (holdsIpv4.contains(link.index))
            return true;
        // A bridge port with hardware, say master 3 and just a link-local address, fails all three
        // tests unless it carries a default route, while the same card with master 0 passes the
        // last.
        return operationallyUp(link) &&
               (holdsRoutableIpv6.contains(link.index) || carriesDefaultRoute(link) ||
                (link.master == 0 && facts.sysfs.value(link.name).device));
    };
    std::vector<netlink::Link> services;
    QSet<QString> seen;
    for (const netlink::Link& link : facts.links)
        if (isService(link) && !seen.contains(link.name)) {
            // Store keys are built from the name, so a second link of the same name would
            // overwrite the first one's entries.
            seen.insert(link.name);
            services.push_back(link);
        }
    std::sort(services.begin(), services.end(), [](const netlink::Link& a, const netlink::Link& b) {
        return serviceIdLess(a.name, b.name);
    });
    // The cut must follow the sort; otherwise the links kept would depend on the order in which
    // the dump listed them.
    if (services.size() > static_cast<std::size_t>(kMaxServices))
        services.resize(kMaxServices);
    return services;
}

KeyValueNetworkStore mergeKernelFacts(const KernelFacts& facts) {
    KeyValueNetworkStore store;
    const std::vector<netlink::Link> services = survivingServices(facts);

    std::optional<QString> primary;
    // Searches the services and not all links, so the primary always names a link that gets
    // entries below.
    const auto upService = [&](const auto& matches) {
        return std::find_if(services.begin(), services.end(), [&](const netlink::Link& l) {
            return matches(l) && operationallyUp(l);
        });
    };
    if (const auto routed = upService(
            [&](const netlink::Link& l) { return facts.globalRouteInterface == l.index; });
        routed != services.end()) {
        primary = routed->name;
    } else {
        // Routes are filtered before their metrics are compared. With metric 100 on a link that is
        // down and 600 on one that is up, only the second reaches preferredRoute and becomes
        // primary.
        std::vector<DefaultRoute> usable;
        for (const DefaultRoute& route : facts.routes4)
            if (upService([&](const netlink::Link& l) { return l.name == route.interfaceName; }) !=
                services.end())
                usable.push_back(route);
        if (const std::optional<DefaultRoute> best = preferredRoute(usable))
            primary = best->interfaceName;
    }
    if (primary)
        store.values.insert(QStringLiteral("State:/Network/Global/IPv4"),
                            QCborMap{{QStringLiteral("PrimaryService"), *primary}});

    std::vector<DhcpLeaseRecord> dhclient;
    for (const QString& text : facts.dhclientLeases) {
        const auto leases = parseDhclientLeases(text);
        dhclient.insert(dhclient.end(), leases.begin(), leases.end());
    }
    const auto configured = parseInterfacesFile(facts.interfacesFile);

    for (const netlink::Link& link : services) {
        const QString& name = link.name;
        const bool up = operationallyUp(link);
        const QString state = QStringLiteral("State:/Network/Service/") + name;
        const QString setup = QStringLiteral("Setup:/Network/Service/") + name;
        QCborArray v4, masks, v6, prefixes;
        // The same addresses as v4 in plain form, to be matched against lease records further
        // down.
        QStringList held4;
        bool dynamic4 = false, automatic6 = false;
        for (const netlink::Address& a : facts.addresses) {
            if (a.index != link.index)
                continue;
            if (a.family == AF_INET) {
                held4 << a.address;
                v4.append(a.address);
                // Appended in step with v4, so a mask belongs to the address at the same position;
                // prefixes follows v6 in the same way.
                masks.append(maskText(a.prefixLength));
                dynamic4 = dynamic4 || !a.permanent; // a lease lifetime: DHCP
            } else {
                v6.append(a.address);
                prefixes.append(a.prefixLength);
                // A lifetime also counts when the kernel sent no IFA_PROTO. Link-local addresses
                // are left out of that test, since they say nothing about how the link was
                // configured.
                automatic6 = automatic6 || a.fromRouterAdvertisement ||
                             (!a.permanent && !a.address.startsWith(QStringLiteral("fe80:")));
            }
        }
        // A link that is down or has no carrier keeps its addresses in the
        // kernel but reaches nothing with them: it has no address state.
        QCborMap ipv4{{QStringLiteral("InterfaceName"), name}};
        if (up) {
            ipv4.insert(QStringLiteral("Addresses"), v4);
            ipv4.insert(QStringLiteral("SubnetMasks"), masks);
            if (const auto router = routerOf(facts.routes4, name))
                ipv4.insert(QStringLiteral("Router"), *router);
        }
        // Written for every service, even one that is down; an up link without IPv4 gets empty
        // address and mask lists.
        store.values.insert(state + QStringLiteral("/IPv4"), ipv4);
        if (up && !v6.isEmpty()) {
            QCborMap ipv6{{QStringLiteral("InterfaceName"), name},
                          {QStringLiteral("Addresses"), v6},
                          {QStringLiteral("PrefixLength"), prefixes}};
            if (const auto router = routerOf(facts.routes6, name))
                ipv6.insert(QStringLiteral("Router"), *router);
            store.values.insert(state + QStringLiteral("/IPv6"), ipv6);
        }

        // Per-link servers belong to their link; the global ones, or the
        // system-wide resolver file, only to the primary service.
        QStringList dns =
            facts.resolver.perLink ? facts.resolver.links.value(link.index) : QStringList();
        // Without a primary this matches no link and the global servers go unused. Per-link
        // servers stay first: a link with A and globals A, B ends with A, B.
        if (primary == name)
            for (const QString& server : facts.resolver.global)
                if (!dns.contains(server))
                    dns << server;
        if (!dns.isEmpty())
            store.values.insert(
                state + QStringLiteral("/DNS"),
                QCborMap{{QStringLiteral("ServerAddresses"), QCborArray::fromStringList(dns)}});

        // A lease is evidence of the link's current state only while the
        // link is up: a down link's lease speaks of no server it can reach.
        std::optional<QByteArray> server;
        // The networkd lease is tried first and must name an address the link holds; the dhclient
        // records are consulted only if server is still unset.
        if (const auto networkd = parseNetworkdLease(facts.networkdLeases.value(link.index));
            up && networkd && held4.contains(networkd->address))
            server = networkd->server;
        if (up && !server)
            server = leaseServer(dhclient, name, held4, facts.now);
        if (server)
            store.leases.insert(name, DhcpLease{{{54, *server}}});

        const auto setSetup = [&](const char* suffix, const char* key, const QString& value) {
            store.values.insert(setup + QLatin1String(suffix),
                                QCborMap{{QLatin1String(key), value}});
        };
        // A method is named only on evidence: a current lease of an address
        // the link holds, a lease lifetime, an address from router
        // advertisements, or the OS configuration file.
        const ConfiguredMethods methods = configured.value(name);
        // Evidence of DHCP outranks the configuration file: a link listed as static that holds an
        // IPv4 address with a lifetime is reported as DHCP. With no evidence either way, no key is
        // written.
        if (server || dynamic4 || methods.inet == QStringLiteral("dhcp"))
            setSetup("/IPv4", "ConfigMethod", QStringLiteral("DHCP"));
        else if (methods.inet == QStringLiteral("static"))
            setSetup("/IPv4", "ConfigMethod", QStringLiteral("Manual"));
        if (automatic6 || methods.inet6 == QStringLiteral("auto"))
            setSetup("/IPv6", "ConfigMethod", QStringLiteral("Automatic"));
        else if (methods.inet6 == QStringLiteral("static"))
            setSetup("/IPv6", "ConfigMethod", QStringLiteral("Manual"));
        SysfsFacts sysfs = facts.sysfs.value(name);
        // The type from the netlink dump replaces whatever the sysfs facts held, so a link without
        // a sysfs entry is still classified by its real type.
        sysfs.type = link.type;
        if (const auto kind = kindFromSysfs(sysfs))
            setSetup("/Interface", "Type", *kind);
    }
    return store;
}

} // namespace vx::host::kernel
