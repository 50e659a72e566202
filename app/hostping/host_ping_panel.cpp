/*
 * Drives a two-step ping: a typed host is turned into IPv4 addresses, then a chosen address is
 * pinged a set number of times. Resolving and pinging are coroutines that suspend off the caller's
 * stack, so each keeps a weak pointer to the panel and a shared cancellation token, and reports
 * through the same members and the single changed() signal. Only one of them is under way at a
 * time, because both return at once unless idle() holds. The text builders at the end derive their
 * lines from the stored rows on each read, so nothing has to be kept in step with them.
 */
#include "hostping/host_ping_panel.h"

#include "core/app_environment.h"
#include "core/async.h"
#include "core/icmp_channel.h"
#include "core/icmp_permission_hint.h"
#include "core/icmp_probe_client.h"
#include "core/local_names.h"
#include "core/logging.h"
#include "platform/method_channel.h"

#include <QVariantMap>

#include <algorithm>

namespace vx {
namespace {

namespace ping_status {
const QString ready = QStringLiteral("Ready");
const QString resolving = QStringLiteral("Resolving");
const QString resolved = QStringLiteral("Address resolved; choose Start ping");
const QString unavailable = QStringLiteral("Resolution unavailable");
const QString selected = QStringLiteral("Address selected");
const QString pinging = QStringLiteral("Pinging selected IPv4 address");
// outcome() compares the status with this text and the next to recognise an ended run, so both
// must stay distinct from the other statuses.
const QString complete = QStringLiteral("Complete");
const QString stopped = QStringLiteral("Stopped — partial results");
} // namespace ping_status

const QString kResolutionFailed = QStringLiteral(
    "Resolution failed, timed out, or returned no supported IPv4 address. IPv6 is unsupported. "
    "Try again or enter an IPv4 address.");

// Two decimals, so 12.5 reads "12.50 ms"; a missing value gives the shared unavailable text
// without a unit.
QString milliseconds(std::optional<double> value) {
    return value ? QString::number(*value, 'f', 2) + QStringLiteral(" ms") : kUnavailable;
}

} // namespace

HostPingPanelState::HostPingPanelState(QObject* parent)
    : QObject(parent), m_status(ping_status::ready) {}

// A suspended coroutine outlives the panel, and cancelling tells it to end early. The token itself
// stays valid because the coroutine holds its own reference.
HostPingPanelState::~HostPingPanelState() {
    if (m_cancellation)
        m_cancellation->cancel();
}

void HostPingPanelState::componentComplete() {
    attach(AppEnvironment::of(this));
}

void HostPingPanelState::attach(AppEnvironment* environment) {
    // Only a live environment counts as set up: after attach(nullptr) a later call is still
    // accepted.
    if (m_environment)
        throw std::logic_error("the host ping panel is already set up");
    m_environment = environment;
    if (environment)
        environment->followLifecycle(this, &HostPingPanelState::lifecycleChanged);
}

void HostPingPanelState::lifecycleChanged(LifecycleState state) {
    if (leavesScreen(state))
        stop();
}

// One resolver serves the panel from first use on, so its limit of one OS lookup at a time spans
// successive resolutions. A new one for each resolution would lose that.
HostResolver& HostPingPanelState::ensureResolver() {
    if (!m_resolver)
        m_resolver = std::make_unique<HostResolver>(HostResolver::hostsFileFirst(
            m_hostsPath, m_lookup ? m_lookup : HostResolver::Lookup(&HostResolver::systemLookup)));
    return *m_resolver;
}

// Everything derived from the former text goes with it. Without a selected address canStart() is
// false, so an old address cannot be pinged under a new name.
void HostPingPanelState::edit(const QString& text) {
    m_hostText = text;
    m_resolved.clear();
    m_selectedIp.reset();
    m_rows.clear();
    m_error.reset();
    m_status = ping_status::ready;
    emit changed();
}

void HostPingPanelState::resolve() {
    runDetached(resolveTask(), vxHostPing(), "resolving the host");
}

QCoro::Task<void> HostPingPanelState::resolveTask() {
    if (!idle())
        co_return;
    // The panel may be destroyed during any co_await below, so self has to be tested after each
    // one before a member is touched.
    QPointer<HostPingPanelState> self(this);
    std::optional<HostTarget> target;
    QString refusal;
    try {
        target = HostTarget::parse(m_hostText);
    } catch (const FormatError& failure) {
        refusal = failure.message();
    }
    if (const std::optional<QString> name = HostTarget::unqualifiedName(m_hostText)) {
        // A name the hosts file gives needs no search domain, so it is
        // accepted however many labels it has. Nothing else changes while
        // the file is read: a name it does not give is refused as before.
        m_checkingHostsFile = true;
        emit changed();
        auto reading = HostResolver::hostsFileAddresses(m_hostsPath, *name);
        const QStringList addresses = co_await reading;
        if (!self)
            co_return;
        m_checkingHostsFile = false;
        if (!addresses.isEmpty())
            target = HostTarget::fromHostsFile(*name, addresses);
        emit changed();
    }
    if (!target) {
        // Cleared first: the same refusal again is said again.
        m_error.reset();
        emit changed();
        m_error = refusal;
        emit changed();
        co_return;
    }
    // A fresh token for each resolution, since a cancelled one stays with the attempt it ended.
    // The local copy is the one tested after the wait.
    auto token = std::make_shared<Cancellation>();
    m_cancellation = token;
    m_resolving = true;
    m_error.reset();
    m_resolved.clear();
    m_selectedIp.reset();
    m_rows.clear();
    m_status = ping_status::resolving;
    emit changed();

    std::optional<QStringList> addresses;
    std::exception_ptr failure;
    try {
        auto resolving = ensureResolver().resolve(*target, token);
        addresses = co_await resolving;
    } catch (...) {
        // Every failure reads the same to the user; the resolver's own
        // message goes to the log only.
        failure = std::current_exception();
    }
    // Logged before the test of self, so a failure is recorded even when the panel is gone.
    if (failure)
        logFailure(vxHostPing(), "the host resolution", failure);
    if (!self)
        co_return;
    // After a cancellation stop() has already set the status, which must not be overwritten here.
    if (!token->isCancelled()) {
        if (addresses) {
            m_resolved = *addresses;
            // A sole address needs no choice, so Start ping is enabled at once; with two or more,
            // the user has to pick first.
            if (addresses->size() == 1)
                m_selectedIp = addresses->constFirst();
            m_status = ping_status::resolved;
        } else {
            m_error = kResolutionFailed;
            m_status = ping_status::unavailable;
        }
    }
    // Reset on the cancelled path too, because stop() leaves this flag set and the controls would
    // otherwise stay disabled.
    m_resolving = false;
    emit changed();
}

// The test comes before edit(), which would otherwise clear the rows of a run under way.
bool HostPingPanelState::prepareHost(const QString& host) {
    if (!idle())
        return false;
    edit(host);
    resolve();
    return true;
}

// Takes only an address of the last resolution. The rows are dropped because they belong to the
// address chosen before.
void HostPingPanelState::selectAddress(const QString& ip) {
    if (m_running || !m_resolved.contains(ip))
        return;
    m_selectedIp = ip;
    m_rows.clear();
    m_status = ping_status::selected;
    emit changed();
}

void HostPingPanelState::chooseEchoCount(const QVariant& count) {
    bool ok = false;
    const int value = count.toInt(&ok);
    // "10" gives 10, while 0, 11 or "abc" gives 4.
    m_echoCount = ok && value >= kMinEchoes && value <= kMaxEchoes ? value : 4;
    emit changed();
}

void HostPingPanelState::start() {
    runDetached(startTask(), vxHostPing(), "starting the ping");
}

QCoro::Task<void> HostPingPanelState::startTask() {
    if (!canStart())
        co_return;
    // Checked before any state changes, so the throw leaves the panel idle.
    if (!m_probeClient && (!m_environment || !m_environment->messenger()))
        throw std::logic_error("the host ping panel has no channel to the host");
    auto token = std::make_shared<Cancellation>();
    m_cancellation = token;
    m_running = true;
    m_rows.clear();
    m_error.reset();
    m_status = ping_status::pinging;
    // Fixed for the run, so the total in completedLine() holds even if the echo count is changed
    // meanwhile.
    m_runCount = m_echoCount;
    emit changed();

    QPointer<HostPingPanelState> self(this);
    std::exception_ptr failure;
    try {
        ProbeClient probe = m_probeClient;
        if (!probe) {
            const IcmpProbeClient client(
                MethodChannel(m_environment->messenger(), QString(icmp_channel::name)),
                LocalNames{});
            probe = [client](QString ip, std::shared_ptr<Cancellation> c) {
                return client.run(std::move(ip), std::move(c));
            };
        }
        // Named first: GCC 12 may destroy temporaries of a co_await
        // expression twice.
        auto pinging =
            pingHost(std::move(probe), *m_selectedIp, m_echoCount, token, [self](ScanRow row) {
                // Rows that arrive after the panel is destroyed are dropped.
                if (!self)
                    return;
                self->m_rows.push_back(std::move(row));
                emit self->changed();
            });
        co_await pinging;
    } catch (...) {
        // Whatever failed, the run is over: the controls must come back, and
        // the status must not call it complete.
        failure = std::current_exception();
    }
    // Cancelling also makes the status below read stopped instead of complete.
    if (failure)
        token->cancel(); // an echo still out is dropped by the host
    if (self) {
        m_running = false;
        m_status = token->isCancelled() ? ping_status::stopped : ping_status::complete;
        emit changed();
    }
    if (failure)
        logFailure(vxHostPing(), "the ping", failure);
}

// Only requests the end: m_running or m_resolving stays set until the coroutine finishes, so no
// new run can overlap the old one. Rows already received are kept.
void HostPingPanelState::stop() {
    // A finished run, a resolved address or a fresh panel is not "partial";
    // nor is a text whose name is being looked for in the hosts file.
    if (!m_running && !m_resolving)
        return;
    if (m_cancellation)
        m_cancellation->cancel();
    m_status = ping_status::stopped;
    emit changed();
}

// With three rows of a run of four, two replies and one silence, this reads "Completed 3 / 4 ·
// Replies 2 · No response 1 · Errors 0".
QString HostPingPanelState::completedLine() const {
    const PingStats stats(m_rows);
    return QStringLiteral("Completed %1 / %2 · Replies %3 · No response %4 · Errors %5")
        .arg(m_rows.size())
        .arg(m_runCount)
        .arg(stats.replies())
        .arg(stats.missed())
        .arg(stats.errors());
}

// Two replies, one silence and one error give 1 of 3, shown as "33.3%".
QString HostPingPanelState::lossLine() const {
    const std::optional<double> loss = PingStats(m_rows).lossPercent();
    return QStringLiteral("Packet loss: ") +
           (loss ? QString::number(*loss, 'f', 1) + QLatin1Char('%') : kUnavailable) +
           QStringLiteral(
               " (replies + no-response outcomes only; errors and cancellation excluded)");
}

QString HostPingPanelState::rttLine() const {
    const PingStats stats(m_rows);
    return QStringLiteral("ICMP RTT min / avg / max: ") + milliseconds(stats.min()) +
           QStringLiteral(" / ") + milliseconds(stats.avg()) + QStringLiteral(" / ") +
           milliseconds(stats.max());
}

QString HostPingPanelState::errorLine() const {
    const QStringList errors = errorStatusTexts(m_rows);
    if (errors.isEmpty())
        return {};
    return QStringLiteral("Some echoes failed: ") + errors.join(QStringLiteral("; ")) +
           QLatin1Char('.');
}

// Stays empty between stop() and the end of the coroutine, so the text appears once the rows are
// final.
QString HostPingPanelState::outcome() const {
    if (!idle() || (m_status != ping_status::complete && m_status != ping_status::stopped))
        return {};
    // A stopped resolution has no rows, so the status stands alone without a summary of zeros.
    if (m_rows.empty())
        return m_status;
    QString text = m_status + QStringLiteral(". ") + completedLine() + QStringLiteral(". ") +
                   lossLine() + QStringLiteral(". ") + rttLine();
    if (const QString errors = errorLine(); !errors.isEmpty())
        text += QStringLiteral(". ") + errors;
    return text;
}

// One denied echo is enough, and the hint disappears when the rows are cleared.
QString HostPingPanelState::permissionHint() const {
    const bool denied = std::any_of(m_rows.begin(), m_rows.end(), [](const ScanRow& row) {
        return isIcmpPermissionDenied(row.status());
    });
    return denied ? icmpPermissionHint() : QString();
}

QVariantList HostPingPanelState::replyLines() const {
    QVariantList lines;
    for (const ScanRow& row : m_rows) {
        if (!isResponding(row))
            continue;
        lines.append(QVariantMap{
            {QStringLiteral("ip"), row.ip()},
            {QStringLiteral("detail"),
             statusText(row.status()) + QStringLiteral(" · RTT ") + milliseconds(row.rttMs())}});
    }
    return lines;
}

} // namespace vx
