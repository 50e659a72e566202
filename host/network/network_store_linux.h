#pragma once

#include "host/network/netlink_dump.h"
#include "host/network/network_store.h"

#include <functional>

namespace vx::host {

// The network store on Linux: every connection takes a fresh reading of the
// kernel's addresses and the route it takes to a public destination
// (netlink), default routes (/proc/net), interface kinds (sysfs),
// resolver configuration and DHCP leases, and serves it in the store's key
// shape. A service id is the interface name; which links are services is
// kernel::survivingServices (loopback and links with only the kernel's
// link-local address are not).
// A reading whose kernel dump fails, after one more try, opens nothing: the
// snapshot is then empty rather than missing links or addresses in silence.
class LinuxNetworkStore final : public NetworkStore {
  public:
    explicit LinuxNetworkStore(std::function<int()> openNetlinkSocket = netlink::openRouteSocket);
    std::unique_ptr<NetworkStoreConnection> open(const QString& clientName) override;

  private:
    std::function<int()> m_openNetlinkSocket;
};

} // namespace vx::host
