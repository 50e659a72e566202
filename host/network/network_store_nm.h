#pragma once

#include "host/network/network_store.h"

#include <QString>

namespace vx::host {

// The network store from NetworkManager over D-Bus: its active connections
// with their devices (service id = interface name), IP configs, DHCP options,
// the settings applied to each device and the connection names. open() gives null when
// NetworkManager is not on the bus, leaves a call unanswered, or takes more than 3 s in all.
class NetworkManagerStore final : public NetworkStore {
  public:
    // The system bus, or the bus at the address given (tests).
    explicit NetworkManagerStore(QString busAddress = {});
    std::unique_ptr<NetworkStoreConnection> open(const QString& clientName) override;

  private:
    QString m_busAddress;
};

// NetworkManager where it runs, else the kernel backend; chosen per snapshot.
class LinuxSystemNetworkStore final : public NetworkStore {
  public:
    // NetworkManager on the system bus, or on the bus at the address given (tests).
    explicit LinuxSystemNetworkStore(QString busAddress = {});
    std::unique_ptr<NetworkStoreConnection> open(const QString& clientName) override;

  private:
    QString m_busAddress;
};

} // namespace vx::host
