/*
 * Runs one sweep at a time and holds what the panel shows of it. startSweep() checks the target,
 * beginSweep() clears the old results, and each probed row then arrives in appendRow(). Rows wait
 * in m_pendingRows until flushRows() moves them into m_rows, the tally and the table together, so
 * the texts and progress agree with each other between flushes. finishSweep() sorts everything and
 * leaves the scanning state, whether the run completed, failed or was cancelled. The shared
 * cancellation token is the link by which cancel(), leaving the screen and destruction stop a run.
 */
#include "sweep/sweep_state.h"

#include "core/app_environment.h"
#include "core/async.h"
#include "core/icmp_channel.h"
#include "core/icmp_permission_hint.h"
#include "core/icmp_probe_client.h"
#include "core/logging.h"
#include "platform/method_channel.h"
#include "sweep/sweep.h"

namespace vx {
namespace {

namespace scan_status {
// The status is stored as the shown text itself, and emptyStateText() compares it with
// cancelledPartial, so these texts must stay distinct from one another.
const QString ready = QStringLiteral("Ready");
const QString inProgress = QStringLiteral("In progress");
const QString cancelling = QStringLiteral("Cancelling…");
const QString complete = QStringLiteral("Complete");
const QString cancelledPartial = QStringLiteral("Cancelled — partial results");
} // namespace scan_status

constexpr int kRedrawIntervalMs = 16;

} // namespace

SweepState::SweepState(QObject* parent) : QObject(parent), m_respondingRows(this) {
    m_rowsRedraw.setSingleShot(true);
    m_rowsRedraw.setInterval(kRedrawIntervalMs);
    connect(&m_rowsRedraw, &QTimer::timeout, this, &SweepState::flushRows);
    // canScan is announced again whenever the status or exporting changes, so code that changes
    // either needs no separate signal for it.
    connect(this, &SweepState::statusChanged, this, &SweepState::canScanChanged);
    connect(this, &SweepState::exportingChanged, this, &SweepState::canScanChanged);
    // The field keeps its text while its subnet is swept.
    connect(this, &SweepState::statusChanged, this, [this] {
        if (m_target)
            m_target->setSweeping(m_scanning);
    });
}

void SweepState::flushRows() {
    // A direct call may come before the timer fires; stopping it avoids a second redraw for the
    // same rows.
    m_rowsRedraw.stop();
    if (!m_pendingRows.empty()) {
        for (const ScanRow& row : m_pendingRows)
            m_tally.add(row);
        // The table copies the responding rows here, so this and the tally must come before the
        // rows are moved out below.
        m_respondingRows.append(m_pendingRows);
        m_rows.insert(m_rows.end(), std::make_move_iterator(m_pendingRows.begin()),
                      std::make_move_iterator(m_pendingRows.end()));
        m_pendingRows.clear();
    }
    emit rowsChanged();
}

SweepState::~SweepState() {
    // A sweep still running must stop when its panel goes away.
    if (m_cancellation)
        m_cancellation->cancel();
}

void SweepState::componentComplete() {
    attach(AppEnvironment::of(this));
}

void SweepState::attach(AppEnvironment* environment) {
    if (m_environment)
        throw std::logic_error("the sweep is already set up");
    m_environment = environment;
    if (environment)
        environment->followLifecycle(this, &SweepState::lifecycleChanged);
}

void SweepState::lifecycleChanged(LifecycleState state) {
    // Only the token is cancelled here. Unlike cancel(), this leaves the status text alone until
    // finishSweep() replaces it.
    if (leavesScreen(state) && m_cancellation)
        m_cancellation->cancel();
}

void SweepState::setTarget(SubnetTargetState* target) {
    if (target == m_target)
        return;
    m_target = target;
    // A target set in the middle of a sweep has missed the status signal, so it is told the
    // current state directly.
    if (target)
        target->setSweeping(m_scanning);
    emit targetChanged();
}

void SweepState::setExporting(bool exporting) {
    if (exporting == m_exporting)
        return;
    m_exporting = exporting;
    emit exportingChanged();
}

void SweepState::start() {
    runDetached(startSweep(), vxSweep(), "starting the sweep");
}

QCoro::Task<void> SweepState::startSweep() {
    if (!canScan())
        co_return;
    if (!m_target)
        throw std::logic_error("the sweep has no subnet target");
    std::optional<Subnet> subnet;
    try {
        subnet = Subnet::parse(m_target->subnetText());
    } catch (const FormatError& error) {
        m_target->refuse(error.message());
        co_return;
    }
    // Checked before beginSweep(): an exception after that point and outside the try block would
    // leave m_scanning set with nothing to clear it. A set m_sweepRunner replaces sweepHosts(), so
    // it needs no messenger.
    if (!m_sweepRunner && (!m_environment || !m_environment->messenger()))
        throw std::logic_error("the sweep has no channel to the host");

    auto token = std::make_shared<Cancellation>();
    beginSweep(*subnet, token);
    // The panel can be destroyed while the sweep is awaited. Each use of the object after that,
    // including in the row function, goes through this pointer, which is then null.
    QPointer<SweepState> self(this);
    const auto onRow = [self](ScanRow row) {
        if (self)
            self->appendRow(std::move(row));
    };
    std::exception_ptr failure;
    try {
        // Named first: GCC 12 may destroy temporaries of a co_await
        // expression twice.
        auto sweeping = m_sweepRunner ? m_sweepRunner(*subnet, token, onRow)
                                      : sweepHosts(*subnet, token, onRow);
        co_await sweeping;
    } catch (...) {
        // Whatever failed, the sweep has ended and must leave the
        // scanning state with what it has; the failure is logged after that.
        failure = std::current_exception();
    }
    if (self)
        self->finishSweep();
    if (failure)
        logFailure(vxSweep(), "the sweep", failure);
}

// Reads the local names first and probes only afterwards, so every probe works with the same set
// of names. The same token is passed to both stages.
QCoro::Task<void> SweepState::sweepHosts(Subnet subnet, std::shared_ptr<Cancellation> cancellation,
                                         std::function<void(ScanRow)> onRow) {
    QPointer<SweepState> self(this);
    const MethodChannel icmp(m_environment->messenger(), QString(icmp_channel::name));
    auto reading = readLocalNames(m_hostsPath, cancellation);
    LocalNames names = co_await reading;
    if (!self)
        co_return;
    const IcmpProbeClient probe(icmp, std::move(names));
    // The client is captured by value, so the function stored in the sweep does not refer back to
    // a local variable.
    const Sweep sweep([probe](QString ip, std::shared_ptr<Cancellation> c) {
        return probe.run(std::move(ip), std::move(c));
    });
    auto sweeping = sweep.run(std::move(subnet), std::move(cancellation), std::move(onRow));
    co_await sweeping;
}

void SweepState::cancel() {
    if (!m_scanning)
        return; // nothing to wind down; the status stays as it is
    if (m_cancellation)
        m_cancellation->cancel();
    // m_scanning stays true: the workers may still be waiting for probes, and finishSweep() ends
    // the state once they have stopped. Rows that arrived before the cancel are shown at once by
    // the flush below.
    m_scanStatus = scan_status::cancelling;
    emit statusChanged();
    flushRows();
}

void SweepState::beginSweep(const Subnet& subnet, std::shared_ptr<Cancellation> cancellation) {
    if (!cancellation)
        throw std::invalid_argument("a sweep needs a cancellation token");
    if (m_target)
        m_target->clearError();
    m_rows.clear();
    m_pendingRows.clear();
    // Room for one row per address, so adding batches during the sweep need not reallocate.
    m_rows.reserve(static_cast<std::size_t>(subnet.hostCount()));
    m_tally = {};
    // m_rows is empty by now, so this empties the table.
    m_respondingRows.reset(m_rows);
    m_cancellation = std::move(cancellation);
    m_totalAddresses = subnet.hostCount();
    m_scannedSubnet = subnet.canonical();
    m_scanStatus = scan_status::inProgress;
    m_scanning = true;
    // Sent only once all fields are set, because listeners read them at once; the target, for one,
    // is given m_scanning.
    emit statusChanged();
    flushRows();
}

void SweepState::appendRow(ScanRow row) {
    m_pendingRows.push_back(std::move(row));
    // Only the first row of a batch starts the timer, and later ones do not push it back. Rows
    // arriving at 0, 5 and 10 ms are all shown in one redraw at about 16 ms, so a steady stream
    // cannot postpone it.
    if (!m_rowsRedraw.isActive())
        m_rowsRedraw.start();
}

void SweepState::finishSweep() {
    std::exception_ptr failure;
    try {
        // Built apart and swapped in at the end, so a failure part way leaves
        // the shown rows, counts and table as they were.
        std::vector<ScanRow> rows;
        rows.reserve(m_rows.size() + m_pendingRows.size());
        // Copied rather than moved, because m_rows must still be whole if a later step throws.
        rows.insert(rows.end(), m_rows.begin(), m_rows.end());
        rows.insert(rows.end(), m_pendingRows.begin(), m_pendingRows.end());
        sortByAddress(rows);
        // Rebuilt from the sorted rows: the failure line names the errors in
        // address order, the same for every run of the same sweep.
        Tally tally = Tally::of(rows);
        // The model copies from rows, so this must come before rows is moved into m_rows.
        m_respondingRows.reset(rows);
        m_rows = std::move(rows);
        m_pendingRows.clear();
        m_tally = std::move(tally);
    } catch (...) {
        // The sweep has ended all the same: it must still leave the
        // scanning state, with the rows as they arrived.
        failure = std::current_exception();
    }
    m_scanning = false;
    m_scanStatus = m_cancellation && m_cancellation->isCancelled() ? scan_status::cancelledPartial
                                                                   : scan_status::complete;
    emit statusChanged();
    // After a successful sort nothing is pending, and this just stops the timer and announces the
    // rows. After a failure it brings in the rows still waiting.
    flushRows();
    if (failure)
        logFailure(vxSweep(), "sorting the sweep's rows", failure);
}

void SweepState::Tally::add(const ScanRow& row) {
    switch (outcomeOf(row)) {
    case Outcome::Responded:
        ++responded;
        break;
    case Outcome::NoResponse:
        ++noResponse;
        break;
    case Outcome::Cancelled:
        ++cancelled;
        break;
    case Outcome::Error:
        ++errors;
        // The failure line names each error once, in the words of the screen.
        if (const QString& text = statusText(row.status()); !errorStatuses.contains(text))
            errorStatuses.append(text);
        // Stays set once one row was refused, whatever later rows say, until the tally is
        // replaced.
        permissionDenied = permissionDenied || isIcmpPermissionDenied(row.status());
        break;
    }
}

SweepState::Tally SweepState::Tally::of(const std::vector<ScanRow>& rows) {
    Tally tally;
    for (const ScanRow& row : rows)
        tally.add(row);
    return tally;
}

QString SweepState::heading() const {
    return QStringLiteral("Responding devices  ·  ") + QString::number(m_tally.responded);
}

QString SweepState::countsLine() const {
    // Cancelled rows count as checked but have no figure of their own, so the last three figures
    // can add up to less than the first.
    return QStringLiteral("Checked %1 / %2 · Responded %3 · No ICMP response %4 · Errors %5")
        .arg(m_rows.size())
        .arg(m_totalAddresses)
        .arg(m_tally.responded)
        .arg(m_tally.noResponse)
        .arg(m_tally.errors);
}

QString SweepState::failureLine() const {
    if (m_tally.errors == 0)
        return {};
    return QStringLiteral("Some probes failed: ") +
           m_tally.errorStatuses.join(QStringLiteral("; ")) +
           // The Linux form of the advice: what refuses echo here is the kernel's
           // ping socket range, not a per-app access setting.
           QStringLiteral(
               ". These errors do not show whether devices are online. Check the selected "
               "network and whether this computer allows unprivileged ICMP echo "
               "(net.ipv4.ping_group_range).");
}

QString SweepState::permissionHint() const {
    return m_tally.permissionDenied ? icmpPermissionHint() : QString();
}

QString SweepState::statusLine() const {
    // A sweep that ended without a single row reads "Ready" too, even if it was cancelled, and is
    // still followed by its subnet.
    QString line = m_rows.empty() && !m_scanning ? scan_status::ready : m_scanStatus;
    if (!m_scannedSubnet.isEmpty())
        line += QStringLiteral("  •  ") + m_scannedSubnet + QStringLiteral("  •  Live data");
    return line;
}

QString SweepState::outcome() const {
    // Empty until a first sweep has ended, and again while another runs, so the text describes
    // finished results only.
    if (m_scanning || m_scannedSubnet.isEmpty())
        return {};
    QString text = statusLine() + QStringLiteral(". ") + countsLine();
    if (const QString failures = failureLine(); !failures.isEmpty())
        text += QStringLiteral(". ") + failures;
    return text;
}

double SweepState::progress() const {
    // The total is zero before the first sweep, which would otherwise divide by zero. The cast
    // keeps the fraction: 127 rows of 254 give 0.5, where integer division would give 0.
    return m_totalAddresses == 0 ? 0.0 : static_cast<double>(m_rows.size()) / m_totalAddresses;
}

QString SweepState::emptyStateText() const {
    // The order of these checks matters. A responding device means the table is not empty; the
    // subnet tells a first visit from a sweep; and a running sweep is handled before the end
    // states, so errors so far are not presented as a final result.
    if (m_tally.responded > 0)
        return {};
    if (m_scannedSubnet.isEmpty())
        return QStringLiteral("Your scan results will appear here.");
    if (m_scanning)
        return QStringLiteral("Waiting for responding devices…");
    if (m_scanStatus == scan_status::cancelledPartial)
        return QStringLiteral("No responding devices found in checked addresses. Scan cancelled.");
    if (m_tally.errors == 0)
        return QStringLiteral("No responding devices found.");
    return QStringLiteral("No replies confirmed. Probe errors prevented a reliable result.");
}

QString SweepState::emptyStateDetail() const {
    return m_tally.responded == 0 && m_scannedSubnet.isEmpty()
               ? QStringLiteral("Choose an authorized subnet and tap Scan subnet.")
               : QString();
}

} // namespace vx
