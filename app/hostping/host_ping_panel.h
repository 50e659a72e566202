#pragma once

#include "core/cancellation.h"
#include "core/local_names.h"
#include "core/scan_row.h"
#include "hostping/host_ping.h"
#include "platform/lifecycle.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace vx {

class AppEnvironment;

// The state of the Ping a Host panel. The view binds to it; every rule of
// what the panel shows is a property here.
class HostPingPanelState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    /// Text of the host field.
    Q_PROPERTY(QString hostText READ hostText NOTIFY changed)
    /// Addresses of the last successful resolution, in their order.
    Q_PROPERTY(QStringList resolved READ resolved NOTIFY changed)
    /// The address Start ping will ping; empty when none is chosen.
    Q_PROPERTY(QString selectedIp READ selectedIp NOTIFY changed)
    /// Where selectedIp is in resolved; -1 when it is not there.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    /// Error shown under the host field; empty when there is none.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    /// The status line.
    Q_PROPERTY(QString status READ status NOTIFY changed)
    /// Echoes the next run sends, 1 to 10.
    Q_PROPERTY(int echoCount READ echoCount NOTIFY changed)
    /// Echoes of the run last started.
    Q_PROPERTY(int runCount READ runCount NOTIFY changed)
    Q_PROPERTY(bool resolving READ resolving NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    /// The host field, Resolve and Echo count are enabled.
    Q_PROPERTY(bool idle READ idle NOTIFY changed)
    /// Start ping is enabled.
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
    /// Number of rows of the current or last run.
    Q_PROPERTY(int rowCount READ rowCount NOTIFY changed)
    /// "Completed n / total · Replies … · No response … · Errors …".
    Q_PROPERTY(QString completedLine READ completedLine NOTIFY changed)
    /// "Packet loss: …" with its remark.
    Q_PROPERTY(QString lossLine READ lossLine NOTIFY changed)
    /// "ICMP RTT min / avg / max: …".
    Q_PROPERTY(QString rttLine READ rttLine NOTIFY changed)
    /// "Some echoes failed: …" naming the rows' error statuses; empty
    /// when no row is an error.
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY changed)
    /// What a screen reader is told when a run or a stopped resolution has
    /// ended: the status, then the summary of the rows and their errors;
    /// empty otherwise.
    Q_PROPERTY(QString outcome READ outcome NOTIFY changed)
    /// One entry per reply, in echo order: {ip, detail}.
    Q_PROPERTY(QVariantList replyLines READ replyLines NOTIFY changed)
    /// The system's ICMP setting hint when an echo was refused its socket; else empty.
    Q_PROPERTY(QString permissionHint READ permissionHint NOTIFY changed)

  public:
    explicit HostPingPanelState(QObject* parent = nullptr);
    ~HostPingPanelState() override;

    // Observes the environment's lifecycle and pings through its ICMP channel.
    void attach(AppEnvironment* environment);
    // The lookup of the panel's resolver for names the hosts file does not
    // give; the system's resolver unless a test says otherwise. Takes effect
    // when the resolver is made, on first use.
    void setLookup(HostResolver::Lookup lookup) { m_lookup = std::move(lookup); }
    // The hosts file asked before that lookup (taken on first use), and
    // read afresh for each name that is not fully qualified.
    void setHostsPath(const QString& path) { m_hostsPath = path; }
    // The echo of the panel's runs; the ICMP channel's probe client unless a
    // test says otherwise.
    void setProbeClient(ProbeClient probe) { m_probeClient = std::move(probe); }

    QString hostText() const { return m_hostText; }
    QStringList resolved() const { return m_resolved; }
    QString selectedIp() const { return m_selectedIp.value_or(QString()); }
    int selectedIndex() const { return static_cast<int>(m_resolved.indexOf(selectedIp())); }
    QString error() const { return m_error.value_or(QString()); }
    QString status() const { return m_status; }
    int echoCount() const { return m_echoCount; }
    int runCount() const { return m_runCount; }
    bool resolving() const { return m_resolving; }
    bool running() const { return m_running; }
    bool idle() const { return !m_running && !m_resolving && !m_checkingHostsFile; }
    bool canStart() const { return m_selectedIp && idle(); }
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    QString completedLine() const;
    QString lossLine() const;
    QString rttLine() const;
    QString errorLine() const;
    QString outcome() const;
    QVariantList replyLines() const;
    QString permissionHint() const;

    const std::vector<ScanRow>& rows() const { return m_rows; }
    std::shared_ptr<Cancellation> cancellation() const { return m_cancellation; }

    // Every change of the host field by the user.
    Q_INVOKABLE void edit(const QString& text);
    // Resolve / prepare target.
    Q_INVOKABLE void resolve();
    // An entry picked in "Resolved IPv4 — select one".
    Q_INVOKABLE void selectAddress(const QString& ip);
    // An entry picked in "Echo count"; a pick without a number means 4.
    Q_INVOKABLE void chooseEchoCount(const QVariant& count);
    // A host handed over from elsewhere on the page (a results row): put in
    // the field and resolved, as if typed and resolved. Refused, with false,
    // while a resolution or a run is under way, which the field is then too.
    Q_INVOKABLE bool prepareHost(const QString& host);
    // Start ping.
    Q_INVOKABLE void start();
    // Stop, and the reaction to the application leaving the foreground;
    // nothing when neither a resolution nor a run is under way.
    Q_INVOKABLE void stop();

    QCoro::Task<void> resolveTask();
    QCoro::Task<void> startTask();

    void classBegin() override {}
    void componentComplete() override;

  signals:
    void changed();

  private:
    void lifecycleChanged(LifecycleState state);
    // The resolver, made on first use with the hosts path and lookup set by then.
    HostResolver& ensureResolver();

    QPointer<AppEnvironment> m_environment;
    HostResolver::Lookup m_lookup;
    QString m_hostsPath = kHostsFile;
    ProbeClient m_probeClient;
    QString m_hostText;
    std::unique_ptr<HostResolver> m_resolver;
    QStringList m_resolved;
    std::vector<ScanRow> m_rows;
    std::optional<QString> m_selectedIp;
    std::optional<QString> m_error;
    QString m_status;
    int m_echoCount = 4;
    int m_runCount = 4;
    bool m_resolving = false;
    bool m_running = false;
    // The hosts file is read for a name that is not fully qualified.
    bool m_checkingHostsFile = false;
    std::shared_ptr<Cancellation> m_cancellation;
};

} // namespace vx
