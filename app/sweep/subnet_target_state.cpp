/*
 * Keeps the subnet field in step with the local network. Each reading passes through
 * detectedSubnet() into m_target, which holds the text to show, and setSubnetText() announces it
 * if it differs. Readings start on attach, on return to the screen and on request, and may
 * overlap, so m_loadSequence decides which one applies. While a sweep runs, a reading still
 * updates the detection but leaves the field's text alone.
 */
#include "sweep/subnet_target_state.h"

#include "core/app_environment.h"
#include "core/async.h"
#include "core/logging.h"

namespace vx {

SubnetTargetState::SubnetTargetState(QObject* parent) : QObject(parent) {}

void SubnetTargetState::componentComplete() {
    attach(AppEnvironment::of(this));
}

void SubnetTargetState::attach(AppEnvironment* environment) {
    if (m_environment)
        throw std::logic_error("the subnet target is already set up");
    m_environment = environment;
    if (environment)
        environment->followLifecycle(this, &SubnetTargetState::lifecycleChanged);
    runDetached(loadTarget(), vxSweep(), "reading the detected subnet");
}

void SubnetTargetState::lifecycleChanged(LifecycleState state) {
    // Back on screen, the network may have changed meanwhile.
    if (state == LifecycleState::Resumed && !m_sweeping)
        runDetached(loadTarget(), vxSweep(), "reading the detected subnet");
}

void SubnetTargetState::setSweeping(bool sweeping) {
    if (sweeping == m_sweeping)
        return;
    m_sweeping = sweeping;
    emit sweepingChanged();
}

QCoro::Task<void> SubnetTargetState::loadTarget() {
    // The number taken here identifies this load across the wait: if load 1 is still reading when
    // load 2 starts, the member is 2 when load 1 resumes, and load 1 stops without applying.
    const int load = ++m_loadSequence;
    emit detectionChanged();
    QPointer<SubnetTargetState> self(this);
    auto reading = readNetworkDetails(m_environment ? m_environment->messenger() : nullptr);
    const std::optional<NetworkSnapshot> snapshot = co_await reading;
    if (!self || self->m_loadSequence != load)
        co_return; // the panel is gone, or a later load overtook this one
    // A failed request counts as an empty snapshot: nothing is detected.
    self->receiveNetwork(NetworkReport{snapshot.value_or(NetworkSnapshot{}), self->m_interfaceId});
}

// Also called directly with a report from outside, which does not advance m_loadSequence. A load
// still waiting then applies afterwards, but with the interface stored here, because it reads
// m_interfaceId only once it resumes.
void SubnetTargetState::receiveNetwork(const NetworkReport& report) {
    m_interfaceId = report.selectedId;
    m_target.observe(detectedSubnet(report.snapshot, report.selectedId));
    if (!m_sweeping)
        setSubnetText(m_target.text());
    emit detectionChanged();
}

QString SubnetTargetState::detectedLine() const {
    return m_target.detected()
               ? QStringLiteral("Detected subnet: ") + *m_target.detected()
               : QStringLiteral("No unambiguous private LAN subnet detected. Select an interface "
                                "in Your network, or enter an authorized target.");
}

void SubnetTargetState::edit(const QString& text) {
    // The field already shows the text: store it without redrawing anything.
    m_subnetText = text;
    m_target.edit(text);
}

void SubnetTargetState::useCurrentSubnet() {
    runDetached(useCurrentSubnetTask(), vxSweep(), "using the current subnet");
}

QCoro::Task<void> SubnetTargetState::useCurrentSubnetTask() {
    QPointer<SubnetTargetState> self(this);
    auto loading = loadTarget();
    co_await loading;
    // Checked after the wait, since a sweep may have started or the object may have gone
    // meanwhile. If a later load overtook this one, the code below uses the detection m_target
    // holds by now.
    if (!self || self->m_sweeping)
        co_return;
    self->m_target.useDetected();
    self->setSubnetText(self->m_target.text());
    self->setSubnetError(QString());
    emit self->detectionChanged();
}

void SubnetTargetState::refuse(const QString& message) {
    // Cleared first: the same refusal again is said again.
    setSubnetError(QString());
    setSubnetError(message);
}

void SubnetTargetState::setSubnetText(const QString& text) {
    if (text == m_subnetText)
        return;
    m_subnetText = text;
    emit subnetTextChanged();
}

void SubnetTargetState::setSubnetError(const QString& error) {
    if (error == m_subnetError)
        return;
    m_subnetError = error;
    emit subnetErrorChanged();
}

} // namespace vx
