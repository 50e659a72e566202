#pragma once

#include "method_channel.h"
#include "probe_cancellation.h"
#include "probe_queue.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vx::host {

inline constexpr int kMaxRunningProbes = 16;
inline constexpr int kMaxAcceptedProbes = 32;

// The probe bookkeeping of the main window: the queue that runs accepted
// probes, and the probes accepted and not yet answered. `active` is touched
// only on the main thread.
struct ProbeBookkeeping {
    ProbeQueue probeQueue{kMaxRunningProbes};
    QHash<QString, std::shared_ptr<ProbeCancellation>> active;
};

// What runs one probe on a worker thread; echoProbe in the program.
using EchoEngine = std::function<QString(const QString& target, ProbeCancellation& cancellation,
                                         std::optional<double>& rttMs)>;

// True for four dotted decimal pieces 0 to 255 without leading zeros, signs
// or blanks, the first from 1 to 223.
bool isCanonicalProbeAddress(const QString& text);

// The ICMP channel's handler: "probe" and "cancel". It holds the bookkeeping
// weakly; every accepted probe holds it strongly until its answer is out.
class IcmpChannelHandler {
public:
    IcmpChannelHandler(std::weak_ptr<ProbeBookkeeping> bookkeeping, EchoEngine engine);

    void operator()(const MethodCall& call, const MethodChannel::ResultCallback& answer) const;

private:
    std::weak_ptr<ProbeBookkeeping> m_bookkeeping;
    EchoEngine m_engine;
};

} // namespace vx::host
