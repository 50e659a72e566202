#pragma once

#include "core.h"
#include "icmp_reply_indicator.h"
#include "lifecycle.h"
#include "local_names.h"
#include "network_panel.h"
#include "scan_target.h"
#include "share_export.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace vx {

class AppEnvironment;
class TemporaryDirectoryService;

// The user's answer to one share confirmation, awaited by the share.
class ConfirmationAnswer : public QObject {
    Q_OBJECT
signals:
    void answered(bool yes);
};

// The state of the home screen. The view binds to it; every rule of what the
// screen shows is a property here so it can be checked without a window.
class SweepPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    /// Text of the subnet field.
    Q_PROPERTY(QString subnetText READ subnetText NOTIFY subnetTextChanged)
    /// A sweep is under way.
    Q_PROPERTY(bool scanning READ scanning NOTIFY sweepChanged)
    /// A save or share of the CSV is under way.
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    /// Error shown under the subnet field; empty when there is none.
    Q_PROPERTY(QString subnetError READ subnetError NOTIFY subnetErrorChanged)
    /// The interface the Your network panel last reported; empty when none.
    Q_PROPERTY(QString interfaceId READ interfaceId NOTIFY targetChanged)
    /// Number of target loads started; only the latest may apply its result.
    Q_PROPERTY(int loadSequence READ loadSequence NOTIFY targetChanged)
    /// "Detected subnet: …" or the line saying nothing was detected.
    Q_PROPERTY(QString detectedLine READ detectedLine NOTIFY targetChanged)
    /// The detected subnet is wider than a sweep may be.
    Q_PROPERTY(bool tooLarge READ tooLarge NOTIFY targetChanged)
    /// Canonical subnet of the last started sweep; empty before the first.
    Q_PROPERTY(QString scannedSubnet READ scannedSubnet NOTIFY sweepChanged)
    /// "Ready", "In progress", "Cancelling…", "Complete" or "Cancelled — partial results".
    Q_PROPERTY(QString scanStatus READ scanStatus NOTIFY sweepChanged)
    /// Number of addresses of the last started sweep.
    Q_PROPERTY(int totalAddresses READ totalAddresses NOTIFY sweepChanged)
    /// Number of rows of the current or last sweep.
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowsChanged)
    /// Number of rows that answered ICMP.
    Q_PROPERTY(int respondingCount READ respondingCount NOTIFY rowsChanged)
    /// "Responding devices  ·  n".
    Q_PROPERTY(QString heading READ heading NOTIFY rowsChanged)
    /// "Checked n / total · Responded … · No ICMP response … · Errors …".
    Q_PROPERTY(QString countsLine READ countsLine NOTIFY rowsChanged)
    /// The probe errors seen, or empty when there are none.
    Q_PROPERTY(QString failureLine READ failureLine NOTIFY rowsChanged)
    /// How to allow unprivileged ICMP, when a row was refused it; else empty.
    Q_PROPERTY(QString permissionHint READ permissionHint NOTIFY rowsChanged)
    /// The status line of the results section.
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY rowsChanged)
    /// What a screen reader is told when a sweep has ended: the status line,
    /// the counts and any probe errors; empty while a sweep runs and before
    /// the first.
    Q_PROPERTY(QString outcome READ outcome NOTIFY rowsChanged)
    /// Share of the addresses checked, 0 to 1.
    Q_PROPERTY(double progress READ progress NOTIFY rowsChanged)
    /// The empty-state text while nothing responded, and its second line.
    Q_PROPERTY(QString emptyStateText READ emptyStateText NOTIFY rowsChanged)
    Q_PROPERTY(QString emptyStateDetail READ emptyStateDetail NOTIFY rowsChanged)
    /// Scan subnet is enabled.
    Q_PROPERTY(bool canScan READ canScan NOTIFY canScanChanged)
    /// Save CSV and Share CSV are enabled.
    Q_PROPERTY(bool canExport READ canExport NOTIFY canExportChanged)
    /// "Preparing export…" while exporting, else "Share CSV".
    Q_PROPERTY(QString shareLabel READ shareLabel NOTIFY exportingChanged)
    /// The responding rows, in the order of the rows.
    Q_PROPERTY(vx::RespondingRowsModel* respondingRows READ respondingRows CONSTANT)
    /// The Your network panel whose snapshots and picks reach receiveNetwork.
    Q_PROPERTY(vx::NetworkPanelState* networkPanel READ networkPanel WRITE setNetworkPanel NOTIFY networkPanelChanged)
    /// The item whose area anchors the share menu.
    Q_PROPERTY(QQuickItem* shareAnchor READ shareAnchor WRITE setShareAnchor NOTIFY shareAnchorChanged)

public:
    explicit SweepPageState(QObject* parent = nullptr);
    ~SweepPageState() override;

    // Set-up against an environment: observe the lifecycle, then load the
    // target. Called by the QML engine when the page is complete.
    void attach(AppEnvironment* environment);

    QString subnetText() const { return m_subnetText; }
    bool scanning() const { return m_scanning; }
    bool exporting() const { return m_exporting; }
    QString subnetError() const { return m_subnetError; }
    QString interfaceId() const { return m_interfaceId.value_or(QString()); }
    int loadSequence() const { return m_loadSequence; }
    QString detectedLine() const;
    bool tooLarge() const { return m_target.tooLarge(); }
    QString scannedSubnet() const { return m_scannedSubnet; }
    QString scanStatus() const { return m_scanStatus; }
    int totalAddresses() const { return m_totalAddresses; }
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    int respondingCount() const { return m_tally.responded; }
    QString heading() const;
    QString countsLine() const;
    QString failureLine() const;
    QString permissionHint() const;
    QString statusLine() const;
    QString outcome() const;
    double progress() const;
    QString emptyStateText() const;
    QString emptyStateDetail() const;
    bool canScan() const { return !m_scanning && !m_exporting; }
    bool canExport() const { return m_tally.responded > 0 && !m_scanning && !m_exporting; }
    QString shareLabel() const;
    RespondingRowsModel* respondingRows() { return &m_respondingRows; }
    NetworkPanelState* networkPanel() const { return m_networkPanel; }
    void setNetworkPanel(NetworkPanelState* panel);
    QQuickItem* shareAnchor() const { return m_shareAnchor; }
    void setShareAnchor(QQuickItem* item);
    CsvShareExport& csvExport() { return *m_csvExport; }

    const std::vector<ScanRow>& rows() const { return m_rows; }
    std::shared_ptr<Cancellation> cancellation() const { return m_cancellation; }
    const ScanTarget& target() const { return m_target; }

    // Scan subnet: parses the field and runs a sweep of it.
    Q_INVOKABLE void start();
    // Cancel: stops the sweep under way.
    Q_INVOKABLE void cancel();
    // Every change of the field by the user.
    Q_INVOKABLE void edit(const QString& text);
    // Use current subnet.
    Q_INVOKABLE void useCurrentSubnet();
    // Save CSV: writes the document where the save dialog says.
    Q_INVOKABLE void saveCsv();
    // Share CSV: after confirmation, stages the document for the share menu.
    Q_INVOKABLE void shareCsv();
    // The view's answer to shareConfirmationRequested.
    Q_INVOKABLE void answerShareConfirmation(bool yes);

    // The actions behind saveCsv and shareCsv, complete when exporting is clear.
    QCoro::Task<void> saveCsvTask();
    QCoro::Task<void> shareCsvTask();

    // The sweep behind start(), complete when the page has left the scanning
    // state (or at once after a format error). A sweep that fails still ends:
    // the page never stays in the scanning state.
    QCoro::Task<void> startSweep();

    // Runs a sweep of the subnet, reporting rows through the function.
    using SweepRunner = std::function<QCoro::Task<void>(Subnet, std::shared_ptr<Cancellation>,
                                                        std::function<void(ScanRow)>)>;
    // Replaces the sweep over the ICMP channel (tests only).
    void setSweepRunner(SweepRunner runner) { m_sweepRunner = std::move(runner); }

    // Enters the scanning state for a new sweep of the subnet with its token.
    void beginSweep(const Subnet& subnet, std::shared_ptr<Cancellation> cancellation);
    // Rows are held back and enter the rows, the counts and the table
    // together, at most once a frame.
    void appendRow(ScanRow row);
    // Leaves the scanning state once the sweep has ended and sorts the rows.
    void finishSweep();

    // Refreshes the suggested subnet; the latest load alone may apply.
    QCoro::Task<void> loadTarget();
    // Applies a snapshot and the interface the Your network panel reported
    // (none: the page picks): the field follows unless the user edited it.
    void receiveNetwork(const NetworkSnapshot& snapshot, const std::optional<QString>& selectedId);

    // Where the local names come from; the hosts file unless a test says otherwise.
    void setHostsPath(const QString& path) { m_hostsPath = path; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void subnetTextChanged();
    void exportingChanged();
    void subnetErrorChanged();
    void targetChanged();
    void sweepChanged();
    void rowsChanged();
    void networkPanelChanged();
    void canScanChanged();
    void canExportChanged();
    void shareAnchorChanged();
    // The view asks the user to confirm the share and calls answerShareConfirmation.
    void shareConfirmationRequested();
    // A transient notice for the user.
    void notice(const QString& message);

private:
    // The counts of ScanCounts kept up to date row by row, so a long sweep
    // does not recount every row for each new one.
    struct Tally {
        int responded = 0;
        int noResponse = 0;
        int cancelled = 0;
        int errors = 0;
        QStringList errorStatuses; // distinct, in order of first occurrence
        bool permissionDenied = false;
        void add(const ScanRow& row);
        static Tally of(const std::vector<ScanRow>& rows);
    };

    void lifecycleChanged(LifecycleState state);
    void setSubnetText(const QString& text);
    void setSubnetError(const QString& error);
    QCoro::Task<void> useCurrentSubnetTask();
    // The sweep of the hosts over the ICMP channel, with the local names.
    QCoro::Task<void> sweepHosts(Subnet subnet, std::shared_ptr<Cancellation> cancellation,
                                 std::function<void(ScanRow)> onRow);
    // Moves the held-back rows into the rows, the counts and the table, and
    // redraws the row-driven texts: one state change.
    void flushRows();
    void setExporting(bool exporting);
    QByteArray csvBytes() const;
    QRectF shareAnchorRect() const;
    QCoro::Task<bool> confirmShare();

    QPointer<AppEnvironment> m_environment;
    // The environment's temporary directory service, set once on attaching;
    // the share export asks it on a file work thread, where the environment
    // may not be reached.
    std::shared_ptr<std::shared_ptr<TemporaryDirectoryService>> m_temporaryDirectory =
        std::make_shared<std::shared_ptr<TemporaryDirectoryService>>();
    QString m_subnetText;
    ScanTarget m_target;
    std::vector<ScanRow> m_rows;
    std::vector<ScanRow> m_pendingRows; // reported, not yet shown
    Tally m_tally;
    RespondingRowsModel m_respondingRows;
    QTimer m_rowsRedraw;
    std::shared_ptr<Cancellation> m_cancellation;
    bool m_scanning = false;
    bool m_exporting = false;
    QString m_subnetError;
    std::optional<QString> m_interfaceId;
    QPointer<NetworkPanelState> m_networkPanel;
    int m_loadSequence = 0;
    QString m_scannedSubnet;
    QString m_scanStatus = QStringLiteral("Ready");
    int m_totalAddresses = 0;
    QString m_hostsPath = kHostsFile;
    SweepRunner m_sweepRunner;
    std::shared_ptr<CsvShareExport> m_csvExport;
    QPointer<QQuickItem> m_shareAnchor;
    QPointer<ConfirmationAnswer> m_pendingConfirmation;
};

} // namespace vx
