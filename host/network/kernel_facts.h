#pragma once

#include "host/network/netlink_dump.h"
#include "host/network/network_sources.h"
#include "host/network/network_store.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <optional>
#include <vector>

// The kernel backend's sources, read once per snapshot, and their merge into
// the store's keys: a pure function, so every rule of the merge is tested
// with tables.
namespace vx::host::kernel {

// DNS servers as the resolver holds them.
struct ResolverFacts {
    bool perLink = false;          // systemd-resolved answered: servers per link
    QStringList global;            // its global servers, or resolv.conf's when it does not run
    QHash<int, QStringList> links; // by interface index
};

struct KernelFacts {
    std::vector<netlink::Link> links;
    std::vector<netlink::Address> addresses;
    std::vector<linux_sources::DefaultRoute> routes4;
    std::vector<linux_sources::DefaultRoute> routes6;
    // The link, by index, that the kernel routes a public destination through
    // once its policy rules are applied; nothing when it gave no such route.
    std::optional<int> globalRouteInterface;
    ResolverFacts resolver;
    QHash<int, QString> networkdLeases;              // lease file text by interface index
    QStringList dhclientLeases;                      // the text of each dhclient lease file
    QString interfacesFile;                          // /etc/network/interfaces
    QHash<QString, linux_sources::SysfsFacts> sysfs; // by interface name
    QDateTime now;                                   // to tell expired leases
};

// The interfaces that become services, as the snapshot will keep them, the
// first 64 in id order. A service is a link other than loopback that holds
// an IPv4 address, or that is up and has a role of its own: an IPv6 address
// beyond link-local, a default route (the main table's, or the route the
// kernel takes to a public destination), or hardware of its own (sysfs device/)
// while it is no other link's port. The link-local address that the kernel
// gives every link that comes up (bridge ports, container veths, taps) is no
// role. Lease files are read only for these.
std::vector<netlink::Link> survivingServices(const KernelFacts& facts);

// The store content that the facts say, and nothing they do not. The primary
// service is the link the kernel routes a public destination through, when
// that is a service that is up: a full-tunnel VPN leaves the main table's
// default on the LAN and takes the traffic by more specific routes (OpenVPN's
// two halves) or by a policy rule and a table of its own (wg-quick). Without
// such a link, it is the main table's default of least metric among links up.
KeyValueNetworkStore mergeKernelFacts(const KernelFacts& facts);

} // namespace vx::host::kernel
