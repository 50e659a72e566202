#include "sweep_page.h"

#include "app_environment.h"

namespace vx {
namespace scan_status {
const QString ready = QStringLiteral("Ready");
const QString inProgress = QStringLiteral("In progress");
const QString complete = QStringLiteral("Complete");
const QString cancelledPartial = QStringLiteral("Cancelled — partial results");
} // namespace scan_status

SweepPageState::SweepPageState(QObject* parent) : QObject(parent) {}

SweepPageState::~SweepPageState() {
    if (m_environment && m_environment->lifecycle())
        disconnect(m_environment->lifecycle(), nullptr, this, nullptr);
    // A sweep still running must stop when its page goes away.
    if (m_cancellation)
        m_cancellation->cancel();
}

void SweepPageState::componentComplete() { attach(AppEnvironment::of(this)); }

void SweepPageState::attach(AppEnvironment* environment) {
    if (m_environment)
        throw std::logic_error("the sweep page is already set up");
    m_environment = environment;
    if (environment && environment->lifecycle())
        connect(environment->lifecycle(), &LifecycleSource::stateChanged, this,
                &SweepPageState::lifecycleChanged);
    loadTarget();
}

void SweepPageState::lifecycleChanged(LifecycleState state) {
    switch (state) {
    case LifecycleState::Resumed:
        if (!m_scanning)
            loadTarget();
        break;
    case LifecycleState::Paused:
    case LifecycleState::Hidden:
    case LifecycleState::Detached:
        if (m_cancellation)
            m_cancellation->cancel();
        break;
    case LifecycleState::Inactive:
        break;
    }
}

void SweepPageState::loadTarget() {
    ++m_loadSequence;
    emit loadSequenceChanged();
}

void SweepPageState::setSubnetController(const QString& text) {
    if (text == m_subnetController)
        return;
    m_subnetController = text;
    emit subnetControllerChanged();
}

void SweepPageState::setScanning(bool scanning) {
    if (scanning == m_scanning)
        return;
    m_scanning = scanning;
    emit scanningChanged();
}

void SweepPageState::beginSweep(const Subnet& subnet, std::shared_ptr<Cancellation> cancellation) {
    if (!cancellation)
        throw std::invalid_argument("a sweep needs a cancellation token");
    if (!m_subnetError.isEmpty()) {
        m_subnetError.clear();
        emit subnetErrorChanged();
    }
    m_rows.clear();
    m_cancellation = std::move(cancellation);
    m_totalAddresses = subnet.hostCount();
    m_scannedSubnet = subnet.canonical();
    m_scanStatus = scan_status::inProgress;
    setScanning(true);
    emit sweepChanged();
    emit rowsChanged();
}

void SweepPageState::appendRow(ScanRow row) {
    m_rows.push_back(std::move(row));
    emit rowsChanged();
}

void SweepPageState::finishSweep() {
    m_scanStatus = m_cancellation && m_cancellation->isCancelled() ? scan_status::cancelledPartial
                                                                    : scan_status::complete;
    setScanning(false);
    emit sweepChanged();
    emit rowsChanged();
}

QString SweepPageState::statusLine() const {
    QString line = m_rows.empty() && !m_scanning ? scan_status::ready : m_scanStatus;
    if (!m_scannedSubnet.isEmpty())
        line += QStringLiteral("  •  ") + m_scannedSubnet + QStringLiteral("  •  Live data");
    return line;
}

QString SweepPageState::countsLine() const {
    const ScanCounts counts(m_rows);
    return QStringLiteral("Checked %1 / %2 · Responded %3 · No ICMP response %4 · Errors %5")
        .arg(m_rows.size())
        .arg(m_totalAddresses)
        .arg(counts.responded())
        .arg(counts.noResponse())
        .arg(counts.errors());
}

} // namespace vx
