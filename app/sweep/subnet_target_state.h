#pragma once

#include "network/network_details.h"
#include "sweep/scan_target.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

namespace vx {

class AppEnvironment;
enum class LifecycleState;

// The subnet a sweep is to cover: the field, its error, and the subnet
// detected from the local network, which the field follows until the user
// edits it.
class SubnetTargetState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    /// Text of the subnet field.
    Q_PROPERTY(QString subnetText READ subnetText NOTIFY subnetTextChanged)
    /// Error shown under the subnet field; empty when there is none.
    Q_PROPERTY(QString subnetError READ subnetError NOTIFY subnetErrorChanged)
    /// The interface the Your network panel last reported; empty when none.
    Q_PROPERTY(QString interfaceId READ interfaceId NOTIFY detectionChanged)
    /// Number of target loads started; only the latest may apply its result.
    Q_PROPERTY(int loadSequence READ loadSequence NOTIFY detectionChanged)
    /// "Detected subnet: …" or the line saying nothing was detected.
    Q_PROPERTY(QString detectedLine READ detectedLine NOTIFY detectionChanged)
    /// The detected subnet is wider than a sweep may be.
    Q_PROPERTY(bool tooLarge READ tooLarge NOTIFY detectionChanged)
    /// A sweep of the field's subnet runs: meanwhile the field keeps its text.
    /// Set by the sweep.
    Q_PROPERTY(bool sweeping READ sweeping NOTIFY sweepingChanged)

  public:
    explicit SubnetTargetState(QObject* parent = nullptr);

    // Set-up against an environment: observe the lifecycle, then load the
    // target. Called by the QML engine when the panel is complete.
    void attach(AppEnvironment* environment);

    QString subnetText() const { return m_subnetText; }
    QString subnetError() const { return m_subnetError; }
    QString interfaceId() const { return m_interfaceId.value_or(QString()); }
    int loadSequence() const { return m_loadSequence; }
    QString detectedLine() const;
    bool tooLarge() const { return m_target.tooLarge(); }
    bool sweeping() const { return m_sweeping; }
    void setSweeping(bool sweeping);
    const ScanTarget& target() const { return m_target; }

    // Every change of the field by the user.
    Q_INVOKABLE void edit(const QString& text);
    // Use current subnet.
    Q_INVOKABLE void useCurrentSubnet();
    // A snapshot and the interface the Your network panel reported (none:
    // this picks): the field follows unless the user edited it.
    Q_INVOKABLE void receiveNetwork(const vx::NetworkReport& report);

    // Shows why the field's text cannot be swept; the same refusal again is
    // shown (and said) again.
    void refuse(const QString& message);
    void clearError() { setSubnetError(QString()); }

    // Refreshes the suggested subnet; the latest load alone may apply.
    QCoro::Task<void> loadTarget();

    void classBegin() override {}
    void componentComplete() override;

  signals:
    void subnetTextChanged();
    void subnetErrorChanged();
    void detectionChanged();
    void sweepingChanged();

  private:
    void lifecycleChanged(LifecycleState state);
    void setSubnetText(const QString& text);
    void setSubnetError(const QString& error);
    QCoro::Task<void> useCurrentSubnetTask();

    QPointer<AppEnvironment> m_environment;
    QString m_subnetText;
    QString m_subnetError;
    ScanTarget m_target;
    std::optional<QString> m_interfaceId;
    int m_loadSequence = 0;
    bool m_sweeping = false;
};

} // namespace vx
