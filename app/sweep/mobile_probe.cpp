/*
 * Asks the host, over a method channel, to send one ICMP probe and turns whatever comes back into
 * a ScanRow. A call to run checks the address, takes a fresh request id, hooks a cancel message
 * onto the caller's token, then waits for the answer or the deadline. Expected outcomes such as a
 * timeout, a missing handler or a host error become rows; a missing token, a bad address or an
 * answer of the wrong shape is thrown. A received map is filtered field by field before it reaches
 * the row, and the local names add a device name.
 */
#include "mobile_probe.h"

#include "platform_probe.h"

#include <QCborMap>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vx {
namespace {

// Shared by every probe of the process and never reset, so no two requests
// of a process carry the same id. Touched only on the GUI thread.
std::uint64_t g_probeCounter = 0;

const QString kIdKey = QStringLiteral("id");
const QString kIpKey = QStringLiteral("ip");
const QString kStatusKey = QStringLiteral("status");
const QString kRttKey = QStringLiteral("rttMs");
const QString kProbeMethod = QStringLiteral("probe");
const QString kCancelMethod = QStringLiteral("cancel");
const QString kDeadlineExceeded = QStringLiteral("Probe deadline exceeded");
const QString kUnsupported = QStringLiteral("ICMP unsupported");

// Used where the outcome is decided without reading a reply map: name and name source keep their
// "Unavailable" defaults and there is no round-trip time.
ScanRow clientRow(const QString& ip, const QString& status, const QString& probe) {
    return ScanRow(ip, status, {.probe = probe});
}

} // namespace

// The names sit behind a shared pointer to const, so each run can keep them alive by copying a
// pointer instead of the whole table.
MobileProbe::MobileProbe(MethodChannel channel, LocalNames localNames)
    : m_channel(std::move(channel)),
      m_localNames(std::make_shared<const LocalNames>(std::move(localNames))) {}

// The status texts run lets through from a reply; any other text becomes status::probeError. A new
// host status must be added here before it can show up in a row. Rows with the deadline text are
// made by run itself, without consulting this list.
const QStringList& MobileProbe::acceptedStatuses() {
    static const QStringList statuses = {
        status::icmpReply,
        status::noIcmpResponse,
        status::cancelled,
        QStringLiteral("Access restricted / permission required"),
        kUnsupported,
        QStringLiteral("ICMP socket permission denied"),
        QStringLiteral("ICMP connect permission denied"),
        QStringLiteral("ICMP send permission denied"),
        QStringLiteral("ICMP receive permission denied"),
        QStringLiteral("Network unreachable"),
        status::probeError,
        QStringLiteral("Probe busy"),
    };
    return statuses;
}

QCoro::Task<ScanRow> MobileProbe::run(QString ip, std::shared_ptr<Cancellation> cancellation) const {
    // Copies: nothing of this object is touched after the first suspension.
    const MethodChannel channel = m_channel;
    const std::shared_ptr<const LocalNames> names = m_localNames;
    if (!cancellation)
        throw std::invalid_argument("a probe needs a cancellation token");

    // Comes before the cancel check, so a malformed address throws even when the token is already
    // cancelled.
    validateProbeTarget(ip);
    // Without this early return, add() below would run cancelProbe at once for an id the host has
    // never seen, and the probe would still be sent afterwards.
    if (cancellation->isCancelled())
        co_return clientRow(ip, status::cancelled, probe_text::native);

    const QString id = QString::number(++g_probeCounter);
    // Holds its own copies of the channel and the id, so it can run from the token after this
    // object is gone. The host's reply to the cancel is ignored.
    const auto cancelProbe = [channel, id] {
        channel.invokeMethod(kCancelMethod, QCborMap{{kIdKey, id}}, [](MethodResult) {});
    };
    // Registered before the request goes out, so a cancel during the wait reaches the host. It
    // does not end the wait: the row still comes with the host's answer or at the deadline.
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
    request.insert(kIdKey, id);
    request.insert(kIpKey, ip);
    auto asking = channel.call(kProbeMethod, request, kDeadline);
    const std::optional<MethodResult> answer = co_await asking;

    if (!answer) {
        cancelProbe(); // the host is told to drop it; a late answer is not looked at
        co_return clientRow(ip, kDeadlineExceeded, probe_text::native);
    }
    switch (answer->kind) {
    case MethodResult::Kind::NoHandler:
    case MethodResult::Kind::NotImplemented:
        co_return clientRow(ip, kUnsupported, probe_text::adapterUnavailable);
    case MethodResult::Kind::Error: // whatever its code: the host's own error reply
        co_return clientRow(ip, status::probeError, probe_text::native);
    case MethodResult::Kind::Undecodable:
        throw std::runtime_error("the ICMP channel's answer could not be read");
    case MethodResult::Kind::Success:
        break;
    }
    // A null answer is let through: toMap() makes an empty map of it, no status is found, and the
    // row ends as a probe error.
    if (!answer->value.isMap() && !answer->value.isNull())
        throw std::runtime_error("the ICMP channel answered with something other than a map");

    const QCborMap reply = answer->value.toMap();
    const QCborValue receivedStatus = reply.value(kStatusKey);
    const QCborValue receivedRtt = reply.value(kRttKey);
    // Read after the wait, so a cancel that came meanwhile outranks the host's answer, and both
    // its status and its time are dropped.
    const bool cancelled = cancellation->isCancelled();

    QString status = status::probeError;
    if (cancelled)
        status = status::cancelled;
    else if (receivedStatus.isString() && acceptedStatuses().contains(receivedStatus.toString()))
        status = receivedStatus.toString();

    std::optional<double> rttMs;
    // A time is kept only beside an actual reply, as a finite number from 0 to 4000 inclusive. An
    // integer 12 becomes 12.0; -1 or 4000.5 leaves the time empty but the status untouched.
    if (!cancelled && receivedStatus.isString() && receivedStatus.toString() == status::icmpReply &&
        (receivedRtt.isInteger() || receivedRtt.isDouble())) {
        const double value = receivedRtt.toDouble();
        if (std::isfinite(value) && value >= 0.0 && value <= 4000.0)
            rttMs = value;
    }

    // Looked up whatever the status is, so a silent or cancelled address still shows its local
    // name.
    const std::optional<QString> name = names->find(ip);
    co_return ScanRow(ip, status,
                      {.name = name.value_or(kUnavailable),
                       .nameSource = name ? name_source::localHosts : name_source::noLookup,
                       .probe = probe_text::fromHost,
                       .rttMs = rttMs});
}

} // namespace vx
