/*
 * Serves a store held in memory as plain maps of keys and leases. Opening it copies the maps into
 * a connection of its own, and that connection forwards each query to its copy, so the lookups are
 * written once and work on the store directly as well.
 */
#include "host/network/network_store.h"

#include <QRegularExpression>

#include <utility>

namespace vx::host {
namespace {

// A connection onto a copy of the store, so a reading never changes under it.
class CopiedConnection final : public NetworkStoreConnection {
  public:
    explicit CopiedConnection(KeyValueNetworkStore store) : m_store(std::move(store)) {}
    std::optional<QCborValue> copyValue(const QString& key) override {
        return m_store.copyValue(key);
    }
    std::optional<QStringList> copyKeyList(const QString& pattern) override {
        return m_store.copyKeyList(pattern);
    }
    std::optional<DhcpLease> copyDhcpInfo(const QString& id) override {
        return m_store.copyDhcpInfo(id);
    }
    std::optional<QByteArray> dhcpOptionData(const DhcpLease& lease, int code) override {
        return m_store.dhcpOptionData(lease, code);
    }

  private:
    KeyValueNetworkStore m_store;
};

} // namespace

std::unique_ptr<NetworkStoreConnection> KeyValueNetworkStore::open(const QString&) {
    // The flag is consulted only here; lookups made directly on the store ignore it.
    if (!available)
        return nullptr;
    // Qt's maps share their data until one side is changed, so this copy is cheap.
    return std::make_unique<CopiedConnection>(*this);
}

std::optional<QCborValue> KeyValueNetworkStore::copyValue(const QString& key) {
    const auto it = values.constFind(key);
    return it == values.constEnd() ? std::nullopt : std::optional(*it);
}

std::optional<QStringList> KeyValueNetworkStore::copyKeyList(const QString& pattern) {
    // Anchoring makes the pattern cover the whole key: one ending in "/IPv4" does not match
    // "/IPv4/x".
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    if (!expression.isValid())
        return std::nullopt;
    // No match gives an empty list, distinct from the nothing returned for an invalid pattern.
    // Keys come out in the map's ascending order.
    QStringList keys;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (expression.match(it.key()).hasMatch())
            keys << it.key();
    return keys;
}

std::optional<DhcpLease> KeyValueNetworkStore::copyDhcpInfo(const QString& serviceId) {
    const auto it = leases.constFind(serviceId);
    return it == leases.constEnd() ? std::nullopt : std::optional(*it);
}

std::optional<QByteArray> KeyValueNetworkStore::dhcpOptionData(const DhcpLease& lease, int code) {
    const auto it = lease.options.constFind(code);
    return it == lease.options.constEnd() ? std::nullopt : std::optional(*it);
}

} // namespace vx::host
