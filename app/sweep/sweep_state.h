#pragma once

#include "core/cancellation.h"
#include "core/local_names.h"
#include "core/scan_row.h"
#include "core/subnet.h"
#include "sweep/results_model.h"
#include "sweep/subnet_target_state.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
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
enum class LifecycleState;

// A sweep of the target's subnet: its lifecycle, its rows and counts, and
// every text the results section draws from them. The view binds to it; every
// rule of what it shows is a property here so it can be checked without a
// window.
class SweepState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    /// Where the subnet comes from and where a refusal of it is shown.
    Q_PROPERTY(vx::SubnetTargetState* target READ target WRITE setTarget NOTIFY targetChanged)
    /// The results are being exported: no sweep starts meanwhile.
    Q_PROPERTY(bool exporting READ exporting WRITE setExporting NOTIFY exportingChanged)
    /// A sweep is under way.
    Q_PROPERTY(bool scanning READ scanning NOTIFY statusChanged)
    /// Canonical subnet of the last started sweep; empty before the first.
    Q_PROPERTY(QString scannedSubnet READ scannedSubnet NOTIFY statusChanged)
    /// "Ready", "In progress", "Cancelling…", "Complete" or "Cancelled — partial results".
    Q_PROPERTY(QString scanStatus READ scanStatus NOTIFY statusChanged)
    /// Number of addresses of the last started sweep.
    Q_PROPERTY(int totalAddresses READ totalAddresses NOTIFY statusChanged)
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
    /// The responding rows, in the order of the rows.
    Q_PROPERTY(vx::RespondingRowsModel* respondingRows READ respondingRows CONSTANT)

  public:
    explicit SweepState(QObject* parent = nullptr);
    ~SweepState() override;

    // Set-up against an environment: the channel to the host and the
    // lifecycle. Called by the QML engine when the panel is complete.
    void attach(AppEnvironment* environment);

    SubnetTargetState* target() const { return m_target; }
    void setTarget(SubnetTargetState* target);
    bool exporting() const { return m_exporting; }
    void setExporting(bool exporting);
    bool scanning() const { return m_scanning; }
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
    RespondingRowsModel* respondingRows() { return &m_respondingRows; }

    const std::vector<ScanRow>& rows() const { return m_rows; }
    std::shared_ptr<Cancellation> cancellation() const { return m_cancellation; }

    // Scan subnet: parses the target's field and runs a sweep of it.
    Q_INVOKABLE void start();
    // Cancel: stops the sweep under way.
    Q_INVOKABLE void cancel();

    // The sweep behind start(), complete when it has left the scanning state
    // (or at once after a format error). A sweep that fails still ends: it
    // never stays in the scanning state.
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

    // Where the local names come from; the hosts file unless a test says otherwise.
    void setHostsPath(const QString& path) { m_hostsPath = path; }

    void classBegin() override {}
    void componentComplete() override;

  signals:
    void targetChanged();
    void exportingChanged();
    void statusChanged();
    void rowsChanged();
    void canScanChanged();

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
    // The sweep of the hosts over the ICMP channel, with the local names.
    QCoro::Task<void> sweepHosts(Subnet subnet, std::shared_ptr<Cancellation> cancellation,
                                 std::function<void(ScanRow)> onRow);
    // Moves the held-back rows into the rows, the counts and the table, and
    // redraws the row-driven texts: one state change.
    void flushRows();

    QPointer<AppEnvironment> m_environment;
    QPointer<SubnetTargetState> m_target;
    std::vector<ScanRow> m_rows;
    std::vector<ScanRow> m_pendingRows; // reported, not yet shown
    Tally m_tally;
    RespondingRowsModel m_respondingRows;
    QTimer m_rowsRedraw;
    std::shared_ptr<Cancellation> m_cancellation;
    bool m_scanning = false;
    bool m_exporting = false;
    QString m_scannedSubnet;
    QString m_scanStatus = QStringLiteral("Ready");
    int m_totalAddresses = 0;
    QString m_hostsPath = kHostsFile;
    SweepRunner m_sweepRunner;
};

} // namespace vx
