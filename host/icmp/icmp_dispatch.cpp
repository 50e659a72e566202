/*
 * Answers the calls of the ICMP channel: checks the argument, then starts or cancels a probe
 * through the shared bookkeeping. An accepted probe's id stays in `active` until its outcome is
 * delivered, and its cancellation object is shared with the engine, which is how a later cancel
 * call reaches it. The handler holds the bookkeeping only weakly, whereas each probe's callback
 * holds it strongly.
 */
#include "host/icmp/icmp_dispatch.h"

#include "core/icmp_channel.h"
#include "core/ipv4_address.h"

#include <QCborMap>

#include <algorithm>
#include <utility>

namespace vx::host {
namespace {

namespace key = icmp_channel::key;
namespace method = icmp_channel::method;

MethodResult invalid(const char* message) {
    return MethodResult::error(icmp_channel::invalidCode, QString::fromLatin1(message),
                               QCborValue(nullptr));
}

// The argument as text keys to text values, or nothing.
std::optional<QHash<QString, QString>> textMap(const QCborValue& argument) {
    if (!argument.isMap())
        return std::nullopt;
    QHash<QString, QString> result;
    const QCborMap map = argument.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // One entry that is not text rejects the whole map, so a numeric id is answered with
        // "Missing request".
        if (!it.key().isString() || !it.value().isString())
            return std::nullopt;
        result.insert(it.key().toString(), it.value().toString());
    }
    return result;
}

bool isAsciiDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// 1 to 20 ASCII digits; nothing else, not even a trailing line break.
bool isProbeId(const QString& id) {
    // The empty check is needed because all_of accepts an empty text.
    return !id.isEmpty() && id.size() <= 20 && isAsciiDigits(id);
}

} // namespace

bool isCanonicalProbeAddress(const QString& text) {
    const std::optional<Ipv4Address> address = Ipv4Address::parse(text);
    return address && address->octets()[0] >= 1 && address->octets()[0] <= 223;
}

void ProbeBookkeeping::abandon() {
    // Every probe is cancelled before the engine is woken, so that it finds the requests already
    // set. Outcomes are dropped only after the wait, when no running probe can add another.
    for (const auto& probe : std::as_const(active))
        probe->cancel();
    engine.wake();
    engine.waitForDone();
    engine.dropUndelivered();
}

IcmpChannelHandler::IcmpChannelHandler(std::weak_ptr<ProbeBookkeeping> bookkeeping)
    : m_bookkeeping(std::move(bookkeeping)) {}

void IcmpChannelHandler::operator()(const MethodCall& call,
                                    const MethodChannel::ResultCallback& answer) const {
    // Held for the whole call, so the bookkeeping cannot go away between the checks and the start;
    // if it is already gone, the call gets an error answer.
    std::shared_ptr<ProbeBookkeeping> keeper = m_bookkeeping.lock();
    const auto argument = textMap(call.argument);
    if (!keeper || !argument || !argument->contains(key::id)) {
        answer(invalid("Missing request"));
        return;
    }
    const QString id = argument->value(key::id);

    // An unknown id also succeeds, so a cancel that arrives after its probe has ended is no error.
    // The id's form is not checked here.
    if (call.method == method::cancel) {
        // The entry stays until the probe's answer has been delivered.
        if (const auto probe = keeper->active.value(id)) {
            probe->cancel();
            keeper->engine.wake();
        }
        answer(MethodResult::success(QCborValue(nullptr)));
        return;
    }
    if (call.method != method::probe) {
        answer(MethodResult::notImplemented());
        return;
    }
    if (!argument->contains(key::ip)) {
        answer(invalid("Invalid request"));
        return;
    }
    if (!isProbeId(id)) {
        answer(invalid("Invalid request"));
        return;
    }
    const QString ip = argument->value(key::ip);
    if (!isCanonicalProbeAddress(ip)) {
        answer(invalid("Canonical IPv4 required"));
        return;
    }
    // A full table or an id still in use is a normal result with a busy status, not a channel
    // error, and the running probe with that id is left alone.
    if (keeper->active.size() >= kMaxAcceptedProbes || keeper->active.contains(id)) {
        answer(MethodResult::success(QCborMap{{key::status, statusText(ProbeStatus::ProbeBusy)}}));
        return;
    }

    auto cancellation = std::make_shared<ProbeCancellation>();
    // Registered before the start, so that the callback finds the entry to remove.
    keeper->active.insert(id, cancellation);
    ProbeEngine& engine = keeper->engine;
    // The strong reference travels with the probe and is released on the main
    // thread, right after the id has left `active` and the answer has gone out.
    engine.start(ip, std::move(cancellation),
                 [keeper = std::move(keeper), id, answer](EchoOutcome outcome) {
                     // A time is reported only with an actual reply; any other outcome carries
                     // null under the same key.
                     const bool replied = outcome.status == ProbeStatus::IcmpReply && outcome.rttMs;
                     const QCborMap reply{
                         {key::status, statusText(outcome.status)},
                         {key::rttMs, replied ? QCborValue(*outcome.rttMs) : QCborValue(nullptr)}};
                     // Removed before answering, so a new probe sent in response may use the same
                     // id without being turned away as busy.
                     keeper->active.remove(id);
                     answer(MethodResult::success(reply));
                 });
}

} // namespace vx::host
