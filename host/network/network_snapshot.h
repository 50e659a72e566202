#pragma once

#include "network_store.h"
#include "method_channel.h"

#include <QCborArray>

namespace vx::host {

inline constexpr int kMaxServices = 64;
inline constexpr int kMaxAddressesPerFamily = 32;

// The network channel's "snapshot": one entry map per service of the store,
// by ascending id. Never fails; an unavailable store gives an empty list.
QCborArray buildNetworkSnapshot(NetworkStore& store);

// The network channel's handler: "snapshot" is built on a background thread
// and answered on the main thread; anything else is not implemented.
class NetworkChannelHandler {
public:
    explicit NetworkChannelHandler(std::shared_ptr<NetworkStore> store);
    void operator()(const MethodCall& call, const MethodChannel::ResultCallback& answer) const;

private:
    std::shared_ptr<NetworkStore> m_store;
};

} // namespace vx::host
