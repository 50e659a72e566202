#include "core/icmp_probe_client.h"

#include "core/icmp_channel.h"
#include "core/probe_target.h"

#include <QCborMap>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vx {
namespace {

// Shared by every probe of the process and never reset, so no two requests
// of a process carry the same id. Touched only on the GUI thread.
std::uint64_t g_probeCounter = 0;

namespace key = icmp_channel::key;
namespace method = icmp_channel::method;

ScanRow clientRow(const QString& ip, ProbeStatus status, const QString& probe) {
    return ScanRow(ip, status, {.probe = probe});
}

} // namespace

IcmpProbeClient::IcmpProbeClient(MethodChannel channel, LocalNames localNames)
    : m_channel(std::move(channel)),
      m_localNames(std::make_shared<const LocalNames>(std::move(localNames))) {}

QCoro::Task<ScanRow> IcmpProbeClient::run(QString ip,
                                          std::shared_ptr<Cancellation> cancellation) const {
    // Copies: nothing of this object is touched after the first suspension.
    const MethodChannel channel = m_channel;
    const std::shared_ptr<const LocalNames> names = m_localNames;
    if (!cancellation)
        throw std::invalid_argument("a probe needs a cancellation token");

    validateProbeTarget(ip);
    if (cancellation->isCancelled())
        co_return clientRow(ip, ProbeStatus::Cancelled, probe_text::native);

    const QString id = QString::number(++g_probeCounter);
    const auto cancelProbe = [channel, id] {
        channel.invokeMethod(method::cancel, QCborMap{{key::id, id}}, [](const MethodResult&) {});
    };
    const Cancellation::ActionId action = cancellation->add(cancelProbe);
    // Withdrawn on every way out, the failures included.
    struct Withdraw {
        std::shared_ptr<Cancellation> token;
        Cancellation::ActionId id;
        ~Withdraw() { token->remove(id); }
    } withdraw{cancellation, action};

    // Built and named before the co_await: GCC 12 mishandles temporaries and
    // braced lists inside a co_await expression.
    QCborMap request;
    request.insert(key::id, id);
    request.insert(key::ip, ip);
    auto asking = channel.call(method::probe, request, kDeadline);
    const std::optional<MethodResult> answer = co_await asking;

    if (!answer) {
        cancelProbe(); // the host is told to drop it; a late answer is not looked at
        co_return clientRow(ip, ProbeStatus::DeadlineExceeded, probe_text::native);
    }
    switch (answer->kind) {
    case MethodResult::Kind::NoHandler:
    case MethodResult::Kind::NotImplemented:
        co_return clientRow(ip, ProbeStatus::IcmpUnsupported, probe_text::adapterUnavailable);
    case MethodResult::Kind::Error: // whatever its code: the host's own error reply
        co_return clientRow(ip, ProbeStatus::ProbeError, probe_text::native);
    case MethodResult::Kind::Undecodable:
        throw std::runtime_error("the ICMP channel's answer could not be read");
    case MethodResult::Kind::Success:
        break;
    }
    if (!answer->value.isMap() && !answer->value.isNull())
        throw std::runtime_error("the ICMP channel answered with something other than a map");

    const QCborMap reply = answer->value.toMap();
    const QCborValue receivedStatus = reply.value(key::status);
    const QCborValue receivedRtt = reply.value(key::rttMs);
    const bool cancelled = cancellation->isCancelled();

    // A text outside the host's vocabulary (a newer host, a fault) is no
    // outcome this client can vouch for: it counts as a probe error.
    const std::optional<ProbeStatus> received =
        receivedStatus.isString() ? statusFromWire(receivedStatus.toString()) : std::nullopt;
    const ProbeStatus status =
        cancelled ? ProbeStatus::Cancelled : received.value_or(ProbeStatus::ProbeError);

    std::optional<double> rttMs;
    if (!cancelled && received == ProbeStatus::IcmpReply &&
        (receivedRtt.isInteger() || receivedRtt.isDouble())) {
        const double value = receivedRtt.toDouble();
        if (std::isfinite(value) && value >= 0.0 && value <= 4000.0)
            rttMs = value;
    }

    const std::optional<QString> name = names->find(ip);
    co_return ScanRow(ip, status,
                      {.name = name.value_or(kUnavailable),
                       .nameSource = name ? name_source::localHosts : name_source::noLookup,
                       .probe = probe_text::fromHost,
                       .rttMs = rttMs});
}

} // namespace vx
