#pragma once

#include "core.h"
#include "lifecycle.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace vx {

class AppEnvironment;

// The state of the home screen. The view binds to it; every rule of what the
// screen shows is a property here so it can be checked without a window.
class SweepPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    /// Text of the subnet field.
    Q_PROPERTY(QString subnetController READ subnetController WRITE setSubnetController NOTIFY
                   subnetControllerChanged)
    /// A sweep is under way.
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    /// A save or share of the CSV is under way.
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    /// Error shown under the subnet field; empty when there is none.
    Q_PROPERTY(QString subnetError READ subnetError NOTIFY subnetErrorChanged)
    /// The interface the Your network panel last reported; empty when none.
    Q_PROPERTY(QString interfaceId READ interfaceId NOTIFY interfaceIdChanged)
    /// Number of target loads started; only the latest may apply its result.
    Q_PROPERTY(int loadSequence READ loadSequence NOTIFY loadSequenceChanged)
    /// Canonical subnet of the last started sweep; empty before the first.
    Q_PROPERTY(QString scannedSubnet READ scannedSubnet NOTIFY sweepChanged)
    /// "Ready", "In progress", "Cancelling…", "Complete" or "Cancelled — partial results".
    Q_PROPERTY(QString scanStatus READ scanStatus NOTIFY sweepChanged)
    /// Number of addresses of the last started sweep.
    Q_PROPERTY(int totalAddresses READ totalAddresses NOTIFY sweepChanged)
    /// Number of rows of the current or last sweep.
    Q_PROPERTY(int rowCount READ rowCount NOTIFY rowsChanged)
    /// The status line of the results section.
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY rowsChanged)
    /// "Checked n / total · Responded … · No ICMP response … · Errors …".
    Q_PROPERTY(QString countsLine READ countsLine NOTIFY rowsChanged)

public:
    explicit SweepPageState(QObject* parent = nullptr);
    ~SweepPageState() override;

    // Set-up against an environment: observe the lifecycle, then load the
    // target. Called by the QML engine when the page is complete.
    void attach(AppEnvironment* environment);

    QString subnetController() const { return m_subnetController; }
    void setSubnetController(const QString& text);
    bool scanning() const { return m_scanning; }
    bool exporting() const { return m_exporting; }
    QString subnetError() const { return m_subnetError; }
    QString interfaceId() const { return m_interfaceId; }
    int loadSequence() const { return m_loadSequence; }
    QString scannedSubnet() const { return m_scannedSubnet; }
    QString scanStatus() const { return m_scanStatus; }
    int totalAddresses() const { return m_totalAddresses; }
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    QString statusLine() const;
    QString countsLine() const;

    const std::vector<ScanRow>& rows() const { return m_rows; }
    std::shared_ptr<Cancellation> cancellation() const { return m_cancellation; }

    // Enters the scanning state for a new sweep of the subnet with its token.
    void beginSweep(const Subnet& subnet, std::shared_ptr<Cancellation> cancellation);
    void appendRow(ScanRow row);
    // Leaves the scanning state once the sweep has ended.
    void finishSweep();

    // Refreshes the suggested subnet from a new network snapshot.
    void loadTarget();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void subnetControllerChanged();
    void scanningChanged();
    void exportingChanged();
    void subnetErrorChanged();
    void interfaceIdChanged();
    void loadSequenceChanged();
    void sweepChanged();
    void rowsChanged();

private:
    void lifecycleChanged(LifecycleState state);
    void setScanning(bool scanning);

    QPointer<AppEnvironment> m_environment;
    QString m_subnetController;
    std::vector<ScanRow> m_rows;
    std::shared_ptr<Cancellation> m_cancellation;
    bool m_scanning = false;
    bool m_exporting = false;
    QString m_subnetError;
    QString m_interfaceId;
    int m_loadSequence = 0;
    QString m_scannedSubnet;
    QString m_scanStatus = QStringLiteral("Ready");
    int m_totalAddresses = 0;
};

} // namespace vx
