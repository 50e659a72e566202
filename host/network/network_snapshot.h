#pragma once

#include "host/network/network_store.h"
#include "platform/method_channel.h"

#include <QCborArray>
#include <QObject>
#include <QThreadPool>

#include <memory>

namespace vx::host {

inline constexpr int kMaxServices = 64;
inline constexpr int kMaxAddressesPerFamily = 32;

// The order of service ids in a snapshot: by code points, not UTF-16 units.
bool serviceIdLess(const QString& a, const QString& b);

// The network channel's "snapshot": one entry map per service of the store,
// by ascending id. Never fails; an unavailable store gives an empty list.
QCborArray buildNetworkSnapshot(NetworkStore& store);

// The threads that build snapshots. A configuration store can be slow (a busy
// NetworkManager takes seconds) or stuck; on a pool of their own, snapshots
// cannot hold up the shared pool's work, such as a sweep's hosts-file read,
// which on a one-core machine has a single thread. Never destroyed, so the
// program's exit does not wait for a store that does not answer.
QThreadPool& snapshotPool();

// The network channel's handler: "snapshot" is built on snapshotPool() and
// answered on the main thread; anything else is not implemented.
class NetworkChannelHandler {
  public:
    explicit NetworkChannelHandler(std::shared_ptr<NetworkStore> store);
    void operator()(const MethodCall& call, const MethodChannel::ResultCallback& answer) const;

  private:
    std::shared_ptr<NetworkStore> m_store;
    std::shared_ptr<QObject> m_context;  // main-thread receiver of the answers
    std::shared_ptr<const bool> m_alive; // expired once every copy of the handler is gone
};

} // namespace vx::host
