#pragma once

#include "network/network_details.h"
#include "platform/binary_messenger.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

namespace vx {

class AppEnvironment;

// What the local source can tell: the " • default route" marker is shown
// only where the default route can be identified.
struct NetworkDetailSupport {
    bool identifiesDefaultRoute = true;
};
inline constexpr NetworkDetailSupport kNetworkDetailSupport{};

// The state of the Your network panel: the last snapshot, the interface
// shown, and every text the panel draws from them.
class NetworkPanelState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    /// The id of the interface shown; empty when none.
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
    /// The user picked the interface shown.
    Q_PROPERTY(bool userSelected READ userSelected NOTIFY selectionChanged)
    /// Error text under the refresh button; empty when none.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    /// A refresh is under way.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    /// At least one refresh has ended.
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    /// "Refresh local details" or "Refreshing…".
    Q_PROPERTY(QString refreshLabel READ refreshLabel NOTIFY changed)
    /// The OS exposed no interface (and nothing failed).
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY changed)
    /// The drop-down entries, in snapshot order: {value: id, text: label}.
    Q_PROPERTY(QVariantList interfaceEntries READ interfaceEntries NOTIFY changed)
    /// Index of the shown interface among the entries; -1 when none.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    /// The detail rows of the shown interface: {label, value}; empty when none.
    Q_PROPERTY(QVariantList details READ details NOTIFY selectionChanged)
    /// The note of the shown interface; empty when none.
    Q_PROPERTY(QString note READ note NOTIFY selectionChanged)
    /// "Refreshed " and the local time of the last successful refresh; empty before one.
    Q_PROPERTY(QString refreshedLine READ refreshedLine NOTIFY changed)

  public:
    explicit NetworkPanelState(QObject* parent = nullptr);

    // Where snapshots come from; set by the engine's environment on completion.
    void setMessenger(BinaryMessenger* messenger) { m_messenger = messenger; }

    const NetworkSnapshot& interfaces() const { return m_interfaces; }
    std::optional<QDateTime> refreshedAt() const { return m_refreshedAt; }
    QString selectedId() const { return m_selectedId.value_or(QString()); }
    bool userSelected() const { return m_userSelected; }
    QString error() const { return m_error; }
    bool refreshing() const { return m_refreshing; }
    bool loaded() const { return m_loaded; }
    QString refreshLabel() const;
    bool showsEmpty() const {
        return !m_refreshing && m_loaded && m_interfaces.empty() && m_error.isEmpty();
    }
    QVariantList interfaceEntries() const;
    int selectedIndex() const;
    QVariantList details() const;
    QString note() const;
    QString refreshedLine() const;

    // The refresh button.
    Q_INVOKABLE void refresh();
    // The user expanded the panel: until the details have loaded once, that
    // loads them.
    Q_INVOKABLE void noteExpanded();
    // The user picked the interface at this index of the entries; an index out of range picks
    // nothing.
    Q_INVOKABLE void choose(int index);

    // The refresh behind refresh(), complete when it has ended.
    QCoro::Task<void> refreshTask();

    void classBegin() override {}
    void componentComplete() override;

  signals:
    void changed();
    void selectionChanged();
    // Every snapshot, and every interface the user picks; the home page
    // passes it on to the sweep's subnet detection.
    void networkReported(const vx::NetworkReport& report);

  private:
    const InterfaceDetails* shown() const;
    void report(const std::optional<QString>& selectedId);

    QPointer<BinaryMessenger> m_messenger;
    NetworkSnapshot m_interfaces;
    std::optional<QString> m_selectedId;
    QString m_error;
    bool m_userSelected = false;
    bool m_refreshing = false;
    bool m_loaded = false;
    std::optional<QDateTime> m_refreshedAt;
};

} // namespace vx
