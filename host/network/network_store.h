#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vx::host {

// The lease information of one service: its DHCP options by code.
struct DhcpLease {
    QMap<int, QByteArray> options;
};

// One reading of the OS network configuration store, in its key and
// dictionary shape ("State:/Network/Service/<id>/IPv4" and so on).
class NetworkStoreConnection {
  public:
    virtual ~NetworkStoreConnection() = default;
    // The value of a key, or nothing.
    virtual std::optional<QCborValue> copyValue(const QString& key) = 0;
    // The keys matching a regular expression, or nothing.
    virtual std::optional<QStringList> copyKeyList(const QString& pattern) = 0;
    // The DHCP lease information of a service, or nothing.
    virtual std::optional<DhcpLease> copyDhcpInfo(const QString& serviceId) = 0;
    // One option of a lease, or nothing.
    virtual std::optional<QByteArray> dhcpOptionData(const DhcpLease& lease, int code) = 0;
};

class NetworkStore {
  public:
    virtual ~NetworkStore() = default;
    // A new connection under the client name, or null when the store is unavailable.
    virtual std::unique_ptr<NetworkStoreConnection> open(const QString& clientName) = 0;
};

// A store whose content is a fixed set of keys and leases: the Linux backend
// fills one per reading, and tests fill one by hand.
class KeyValueNetworkStore final : public NetworkStore, public NetworkStoreConnection {
  public:
    QMap<QString, QCborValue> values;
    QMap<QString, DhcpLease> leases;
    bool available = true;

    std::unique_ptr<NetworkStoreConnection> open(const QString& clientName) override;
    std::optional<QCborValue> copyValue(const QString& key) override;
    std::optional<QStringList> copyKeyList(const QString& pattern) override;
    std::optional<DhcpLease> copyDhcpInfo(const QString& serviceId) override;
    std::optional<QByteArray> dhcpOptionData(const DhcpLease& lease, int code) override;
};

} // namespace vx::host
