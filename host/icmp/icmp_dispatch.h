#pragma once

#include "host/icmp/probe_cancellation.h"
#include "host/icmp/probe_engine.h"
#include "platform/method_channel.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vx::host {

inline constexpr int kMaxRunningProbes = 16;
inline constexpr int kMaxAcceptedProbes = 32;

// The probe bookkeeping of the main window: the engine that runs accepted
// probes, and the probes accepted and not yet answered. `active` is touched
// only on the main thread. Tests give the engine exchanges of their own.
struct ProbeBookkeeping {
    explicit ProbeBookkeeping(ExchangeFactory exchanges = echoExchange)
        : engine(kMaxRunningProbes, std::move(exchanges)) {}

    // For when answers can no longer be delivered (the window and its
    // messenger go at the program's end): cancels every accepted probe, waits
    // until the engine has let go of them and drops their answers. Each answer
    // holds this bookkeeping, which holds the engine that holds the answers;
    // without an event loop to deliver them, nothing else would end that cycle.
    void abandon();

    ProbeEngine engine;
    QHash<QString, std::shared_ptr<ProbeCancellation>> active;
};

// True for four dotted decimal pieces 0 to 255 without leading zeros, signs
// or blanks, the first from 1 to 223.
bool isCanonicalProbeAddress(const QString& text);

// The ICMP channel's handler: "probe" and "cancel". It holds the bookkeeping
// weakly; every accepted probe holds it strongly until its answer is out.
class IcmpChannelHandler {
  public:
    explicit IcmpChannelHandler(std::weak_ptr<ProbeBookkeeping> bookkeeping);

    void operator()(const MethodCall& call, const MethodChannel::ResultCallback& answer) const;

  private:
    std::weak_ptr<ProbeBookkeeping> m_bookkeeping;
};

} // namespace vx::host
