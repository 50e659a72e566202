#pragma once

#include "network_store.h"

namespace vx::host {

// The network store on Linux: every connection takes a fresh reading of the
// kernel's addresses (netlink), routes (/proc/net), interface kinds (sysfs),
// resolver configuration and DHCP leases, and serves it in the store's key
// shape. A service id is the interface name; loopback is not a service.
class LinuxNetworkStore final : public NetworkStore {
public:
    std::unique_ptr<NetworkStoreConnection> open(const QString& clientName) override;
};

} // namespace vx::host
