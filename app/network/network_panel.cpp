/*
 * Turns the host's network snapshot into the texts a QML panel draws, and keeps track of which
 * interface is shown. A refresh awaits readNetworkDetails, replaces the stored list, settles the
 * selection, then signals the view and reports outwards; a pick from the drop-down ends in the
 * same report. The getters cache nothing: they look up the selected id in the current list and
 * format from there, so a change to the list or the id must be followed by the matching signal.
 */
#include "network/network_panel.h"

#include "core/app_environment.h"
#include "core/async.h"
#include "core/logging.h"
#include "core/network_channel.h"
#include "core/scan_row.h"

#include <QVariantMap>

#include <algorithm>

namespace vx {
namespace {

namespace wire_mode = network_channel::mode;

const QString kUnavailableError =
    QStringLiteral("Network details unavailable or access restricted on this platform.");

QString linesOr(const QStringList& lines) {
    return lines.isEmpty() ? kUnavailable : lines.join(QLatin1Char('\n'));
}

QString addressBlocks(const std::vector<LocalAddress>& addresses) {
    QStringList blocks;
    for (const LocalAddress& a : addresses)
        blocks << a.ip + (a.prefix ? QLatin1Char('/') + QString::number(*a.prefix) : QString()) +
                      QStringLiteral("\nSubnet: ") + a.subnet() +
                      QStringLiteral(" · Mask/prefix: ") + a.mask();
    return blocks.isEmpty() ? kUnavailable : blocks.join(QStringLiteral("\n\n"));
}

// Only an explicit manual mode counts as static. A mode that is empty or not recognised stays
// unknown, even when no DHCP server was reported.
QString ipv4Configuration(const InterfaceDetails& i) {
    if (i.mode4 == wire_mode::manual)
        return QStringLiteral("Static (confirmed by OS)");
    if (i.mode4 == wire_mode::dhcp)
        return i.dhcpServer ? QStringLiteral("DHCP enabled")
                            : QStringLiteral("DHCP enabled; server unavailable");
    return QStringLiteral("Unknown — missing DHCP details do not prove static");
}

QString ipv6Configuration(const QString& mode) {
    if (mode == wire_mode::manual)
        return QStringLiteral("Static (confirmed by OS)");
    if (mode == wire_mode::slaac)
        return QStringLiteral("SLAAC (confirmed by OS)");
    if (mode == wire_mode::dhcp)
        return QStringLiteral("DHCPv6 (confirmed by OS)");
    if (mode == wire_mode::automatic)
        return QStringLiteral("Automatic IPv6; mechanism unavailable");
    return QStringLiteral("Unknown");
}

QVariantMap row(const QString& label, const QString& value) {
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

} // namespace

NetworkPanelState::NetworkPanelState(QObject* parent) : QObject(parent) {}

void NetworkPanelState::componentComplete() {
    // Without an environment the messenger stays as setMessenger left it; if that is null, the
    // next refresh ends in the unavailable error.
    if (AppEnvironment* environment = AppEnvironment::of(this))
        setMessenger(environment->messenger());
}

void NetworkPanelState::refresh() {
    // A refresh that failed part way must not leave the panel refreshing for
    // good: it reads as details unavailable.
    runDetached(refreshTask(), vxNetwork(), "refreshing the network details",
                [self = QPointer(this)] {
                    // The panel may be gone by now, and a refresh that already cleared the flag
                    // has set its own final state, which must stay.
                    if (!self || !self->m_refreshing)
                        return;
                    self->m_refreshing = false;
                    self->m_error = kUnavailableError;
                    emit self->changed();
                });
}

void NetworkPanelState::noteExpanded() {
    if (!m_loaded)
        refresh();
}

QCoro::Task<void> NetworkPanelState::refreshTask() {
    // One refresh at a time: a second call ends at once and leaves the running one to deliver the
    // result.
    if (m_refreshing)
        co_return;
    m_refreshing = true;
    m_error.clear();
    // Sent before the wait so that the view shows "Refreshing…" and drops the old error while the
    // host is working.
    emit changed();
    // Taken before the coroutine suspends, because the panel can be destroyed during the wait; no
    // member may be touched after it until this has been checked.
    QPointer<NetworkPanelState> self(this);
    auto reading = readNetworkDetails(m_messenger);
    const std::optional<NetworkSnapshot> snapshot = co_await reading;
    if (!self)
        co_return; // the panel has left the screen
    m_refreshing = false;
    // Set for an empty reading too, so expanding the panel again does not retry; the refresh
    // button does.
    m_loaded = true;
    if (snapshot) {
        m_interfaces = *snapshot;
        m_refreshedAt = QDateTime::currentDateTime();
        // A user's pick survives a refresh as long as its id is still in the new list. Otherwise
        // the choice falls back to the first default-route interface, then to the first in the
        // list, then to none.
        const bool stillThere =
            m_userSelected &&
            std::any_of(m_interfaces.begin(), m_interfaces.end(),
                        [&](const InterfaceDetails& i) { return i.id == m_selectedId; });
        if (!stillThere) {
            m_userSelected = false;
            const auto isDefault =
                std::find_if(m_interfaces.begin(), m_interfaces.end(),
                             [](const InterfaceDetails& i) { return i.isDefault; });
            m_selectedId = isDefault != m_interfaces.end() ? std::optional(isDefault->id)
                           : m_interfaces.empty()          ? std::nullopt
                                                           : std::optional(m_interfaces.front().id);
        }
    } else {
        // Old details are dropped rather than shown beside the error, while the time of the last
        // successful refresh is kept.
        m_interfaces.clear();
        m_selectedId.reset();
        m_error = kUnavailableError;
    }
    // The list is announced before the selection, since selectedIndex is a position in the entries
    // that changed makes the view read again.
    emit changed();
    emit selectionChanged();
    // The subnet detection hears of an interface only when the user chose it.
    report(m_userSelected ? m_selectedId : std::nullopt);
}

void NetworkPanelState::choose(int index) {
    // A stale index from the view (the list changed under it) picks nothing.
    if (index < 0 || index >= static_cast<int>(m_interfaces.size()))
        return;
    // The index counts in snapshot order, the order in which interfaceEntries builds its list.
    m_selectedId = m_interfaces[static_cast<std::size_t>(index)].id;
    m_userSelected = true;
    emit selectionChanged();
    report(m_selectedId);
}

void NetworkPanelState::report(const std::optional<QString>& selectedId) {
    emit networkReported(NetworkReport{m_interfaces, selectedId});
}

// The pointer reaches into m_interfaces and is valid only until the list is next replaced, so
// callers use it at once and don't keep it. An empty selection equals no id and gives null.
const InterfaceDetails* NetworkPanelState::shown() const {
    for (const InterfaceDetails& i : m_interfaces)
        if (i.id == m_selectedId)
            return &i;
    return nullptr;
}

QString NetworkPanelState::refreshLabel() const {
    return m_refreshing ? QStringLiteral("Refreshing…") : QStringLiteral("Refresh local details");
}

QVariantList NetworkPanelState::interfaceEntries() const {
    QVariantList entries;
    for (const InterfaceDetails& i : m_interfaces)
        entries << QVariantMap{
            {QStringLiteral("value"), i.id},
            {QStringLiteral("text"),
             i.name + (kNetworkDetailSupport.identifiesDefaultRoute && i.isDefault
                           ? QStringLiteral(" • default route")
                           : QString())}};
    return entries;
}

int NetworkPanelState::selectedIndex() const {
    const InterfaceDetails* i = shown();
    // The vector is contiguous, so the distance from its first element is the index.
    return i ? static_cast<int>(i - m_interfaces.data()) : -1;
}

QVariantList NetworkPanelState::details() const {
    const InterfaceDetails* i = shown();
    if (!i)
        return {};
    QVariantList rows;
    rows << row(QStringLiteral("Interface / state"),
                i->name + QStringLiteral(" · ") + i->kind + QLatin1Char('\n') +
                    (i->up ? QStringLiteral("OS reports up / available")
                           : QStringLiteral("State unavailable or down")) +
                    (i->isDefault ? QStringLiteral(" · default-route candidate")
                                  : QStringLiteral(" · not identified as default")));
    rows << row(QStringLiteral("Local IP / subnet / mask"), addressBlocks(i->addresses));
    rows << row(QStringLiteral("Gateway(s)"), linesOr(i->gateways));
    rows << row(QStringLiteral("IPv4 configuration"), ipv4Configuration(*i));
    rows << row(QStringLiteral("DHCP server IP"), i->dhcpServer.value_or(kUnavailable));
    // The IPv6 row appears only when the interface has at least one IPv6 address; the other rows
    // are present for every interface.
    if (std::any_of(i->addresses.begin(), i->addresses.end(),
                    [](const LocalAddress& a) { return a.ipv6(); }))
        rows << row(QStringLiteral("IPv6 configuration"), ipv6Configuration(i->mode6));
    rows << row(QStringLiteral("Configured DNS servers"), linesOr(i->dns));
    return rows;
}

QString NetworkPanelState::note() const {
    const InterfaceDetails* i = shown();
    return i ? i->note : QString();
}

QString NetworkPanelState::refreshedLine() const {
    return m_refreshedAt ? QStringLiteral("Refreshed ") +
                               m_refreshedAt->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                         : QString();
}

} // namespace vx
