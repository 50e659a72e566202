/*
 * Runs the sweep page: it finds a target subnet, probes its addresses, gathers the rows and
 * exports them as CSV. Rows go through appendRow into m_pendingRows, and flushRows moves them in
 * batches into the tally, the list model and m_rows, from which the status texts are computed. A
 * sweep runs from beginSweep to finishSweep, which sorts the rows by address; a cancel only marks
 * the token, and the sweep still ends there. Coroutines that touch the page after a wait hold a
 * QPointer to it and test that first.
 */
#include "sweep_page.h"

#include "app_environment.h"
#include "core/async.h"
#include "core/icmp_channel.h"
#include "core/logging.h"
#include "csv_document.h"
#include "file_work.h"
#include "icmp_permission_hint.h"
#include "method_channel.h"
#include "network_details.h"
#include "icmp_probe_client.h"
#include "sweep.h"

#include <QCborValue>
#include <QDateTime>
#include <qcoro/qcorosignal.h>

namespace vx {
namespace {

namespace scan_status {
const QString ready = QStringLiteral("Ready");
const QString inProgress = QStringLiteral("In progress");
const QString cancelling = QStringLiteral("Cancelling…");
const QString complete = QStringLiteral("Complete");
const QString cancelledPartial = QStringLiteral("Cancelled — partial results");
} // namespace scan_status

// The time rows may collect before they are shown together; at 16 ms the timer causes at most
// about 60 redraws a second.
constexpr int kRedrawIntervalMs = 16;

namespace notices {
const QString saved = QStringLiteral("CSV saved.");
const QString saveFailed =
    QStringLiteral("Export failed. Choose a writable local folder and try again.");
const QString handedOff =
    QStringLiteral("CSV handed to the selected app. Message delivery is not confirmed.");
const QString dismissed = QStringLiteral("Sharing cancelled.");
const QString unknown =
    QStringLiteral("Share menu opened. Completion cannot be confirmed on this platform.");
const QString shareFailed =
    QStringLiteral("Sharing could not be confirmed. Check the selected app before retrying. "
                   "Temporary export capacity may also be full.");
} // namespace notices

ExportShareOutcome outcomeOf(ShareOutcome result) {
    switch (result) {
    case ShareOutcome::HandedOff:
        return ExportShareOutcome::handedOff;
    case ShareOutcome::Dismissed:
        return ExportShareOutcome::dismissed;
    case ShareOutcome::Unknown:
        break;
    }
    return ExportShareOutcome::unknown;
}

} // namespace

SweepPageState::SweepPageState(QObject* parent) : QObject(parent), m_respondingRows(this) {
    m_rowsRedraw.setSingleShot(true);
    m_rowsRedraw.setInterval(kRedrawIntervalMs);
    connect(&m_rowsRedraw, &QTimer::timeout, this, &SweepPageState::flushRows);
    // Both enabled rules read the sweep, the rows and the export flag.
    for (auto changed : {&SweepPageState::sweepChanged, &SweepPageState::exportingChanged}) {
        connect(this, changed, this, &SweepPageState::canScanChanged);
        connect(this, changed, this, &SweepPageState::canExportChanged);
    }
    connect(this, &SweepPageState::rowsChanged, this, &SweepPageState::canExportChanged);
    // The callback holds the shared slot, not the page, so it still works for an export that
    // outlives the page. The slot is read at the time of the call because attach fills it only
    // after construction.
    m_csvExport = std::make_shared<CsvShareExport>(
        [installed = m_temporaryDirectory]() -> QString {
            const std::shared_ptr<TemporaryDirectoryService> service = *installed;
            if (!service)
                throw std::runtime_error("no temporary directory service is installed");
            return service->temporaryDirectory();
        },
        systemMicroseconds);
}

// Called by the timer and directly by beginSweep, cancel and finishSweep. rowsChanged is emitted
// even when nothing was pending, because beginSweep and finishSweep replace m_rows themselves and
// rely on it.
void SweepPageState::flushRows() {
    m_rowsRedraw.stop();
    if (!m_pendingRows.empty()) {
        for (const ScanRow& row : m_pendingRows)
            m_tally.add(row);
        m_respondingRows.append(m_pendingRows);
        // Comes after the tally and the model have read the rows, because it moves their contents
        // out.
        m_rows.insert(m_rows.end(), std::make_move_iterator(m_pendingRows.begin()),
                      std::make_move_iterator(m_pendingRows.end()));
        m_pendingRows.clear();
    }
    emit rowsChanged();
}

// The answer is posted, not emitted here, so the share coroutine does not resume inside a page
// being destroyed. The answer object belongs to that coroutine and is also the receiver of the
// call, so the call is dropped if the object goes first.
SweepPageState::~SweepPageState() {
    if (m_environment && m_environment->lifecycle())
        disconnect(m_environment->lifecycle(), nullptr, this, nullptr);
    // A sweep still running must stop when its page goes away.
    if (m_cancellation)
        m_cancellation->cancel();
    // A share waiting for its confirmation hears "no" once the page is gone.
    if (m_pendingConfirmation)
        QMetaObject::invokeMethod(
            m_pendingConfirmation.data(),
            [answer = m_pendingConfirmation.data()] { emit answer->answered(false); },
            Qt::QueuedConnection);
}

void SweepPageState::componentComplete() { attach(AppEnvironment::of(this)); }

// A second call after a real environment throws. A null environment is accepted: the load then has
// no messenger and detects nothing.
void SweepPageState::attach(AppEnvironment* environment) {
    if (m_environment)
        throw std::logic_error("the sweep page is already set up");
    m_environment = environment;
    if (environment)
        *m_temporaryDirectory = environment->temporaryDirectory;
    if (environment && environment->lifecycle())
        connect(environment->lifecycle(), &LifecycleSource::stateChanged, this,
                &SweepPageState::lifecycleChanged);
    runDetached(loadTarget(), vxNetwork(), "reading the detected subnet");
}

// On return the subnet is read again, as the network may have changed, but not during a sweep.
// Leaving the foreground cancels the sweep through its token, and finishSweep sets the final
// status. Inactive alone leaves the sweep running.
void SweepPageState::lifecycleChanged(LifecycleState state) {
    switch (state) {
    case LifecycleState::Resumed:
        if (!m_scanning)
            runDetached(loadTarget(), vxNetwork(), "reading the detected subnet");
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

QCoro::Task<void> SweepPageState::loadTarget() {
    // Each load takes a number and drops its reply if a later load has started. If load 1 is
    // waiting when a resume starts load 2, the counter stands at 2, so the reply to load 1 is
    // ignored even when it comes last.
    const int load = ++m_loadSequence;
    emit targetChanged();
    QPointer<SweepPageState> self(this);
    auto reading = readNetworkDetails(m_environment ? m_environment->messenger() : nullptr);
    const std::optional<NetworkSnapshot> snapshot = co_await reading;
    if (!self || self->m_loadSequence != load)
        co_return; // the page is gone, or a later load overtook this one
    // A failed request counts as an empty snapshot: nothing is detected.
    self->receiveNetwork(snapshot.value_or(NetworkSnapshot{}), self->m_interfaceId);
}

// loadTarget passes the last known selection back in, so a reload keeps it. During a sweep the
// detection is recorded in m_target, but the text field is not touched.
void SweepPageState::receiveNetwork(const NetworkSnapshot& snapshot, const std::optional<QString>& selectedId) {
    m_interfaceId = selectedId;
    m_target.observe(detectedSubnet(snapshot, selectedId));
    if (!m_scanning)
        setSubnetText(m_target.text());
    emit targetChanged();
}

void SweepPageState::setNetworkPanel(NetworkPanelState* panel) {
    if (panel == m_networkPanel)
        return;
    if (m_networkPanel)
        m_networkPanel->setOnNetwork({});
    m_networkPanel = panel;
    if (panel)
        panel->setOnNetwork([self = QPointer(this)](const NetworkSnapshot& snapshot,
                                                    const std::optional<QString>& selectedId) {
            if (self)
                self->receiveNetwork(snapshot, selectedId);
        });
    emit networkPanelChanged();
}

QString SweepPageState::detectedLine() const {
    return m_target.detected()
               ? QStringLiteral("Detected subnet: ") + *m_target.detected()
               : QStringLiteral("No unambiguous private LAN subnet detected. Select an interface "
                                "in Your network, or enter an authorized target.");
}

void SweepPageState::edit(const QString& text) {
    // The field already shows the text: store it without redrawing anything.
    m_subnetText = text;
    m_target.edit(text);
}

void SweepPageState::useCurrentSubnet() { runDetached(useCurrentSubnetTask(), vxNetwork(), "using the current subnet"); }

QCoro::Task<void> SweepPageState::useCurrentSubnetTask() {
    QPointer<SweepPageState> self(this);
    auto loading = loadTarget();
    // The load may end without a new reading when a later one overtook it; useDetected then takes
    // what m_target holds.
    co_await loading;
    if (!self || self->m_scanning)
        co_return;
    self->m_target.useDetected();
    self->setSubnetText(self->m_target.text());
    self->setSubnetError(QString());
    emit self->targetChanged();
}

void SweepPageState::setSubnetText(const QString& text) {
    if (text == m_subnetText)
        return;
    m_subnetText = text;
    emit subnetTextChanged();
}

void SweepPageState::setSubnetError(const QString& error) {
    if (error == m_subnetError)
        return;
    m_subnetError = error;
    emit subnetErrorChanged();
}

void SweepPageState::start() { runDetached(startSweep(), vxSweep(), "starting the sweep"); }

// The checks come before beginSweep, so a refused start leaves the previous results on screen.
// Once beginSweep has returned, finishSweep follows whether the probes succeed, fail or are
// cancelled, as long as the page exists.
QCoro::Task<void> SweepPageState::startSweep() {
    if (!canScan())
        co_return;
    std::optional<Subnet> subnet;
    try {
        subnet = Subnet::parse(m_subnetText);
    } catch (const FormatError& error) {
        // Cleared first: the same refusal again is said again.
        setSubnetError(QString());
        setSubnetError(error.message());
        co_return;
    }
    if (!m_sweepRunner && (!m_environment || !m_environment->messenger()))
        throw std::logic_error("the sweep page has no channel to the host");

    // The page and the probes share this token: the page cancels it, the sweep receives it, and
    // neither has to outlive the other.
    auto token = std::make_shared<Cancellation>();
    beginSweep(*subnet, token);
    QPointer<SweepPageState> self(this);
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
        // Whatever failed, the sweep has ended and the page must leave the
        // scanning state with what it has; the failure is logged after that.
        failure = std::current_exception();
    }
    if (self)
        self->finishSweep();
    if (failure)
        logFailure(vxSweep(), "the sweep", failure);
}

// The parameters are values because the coroutine can run on after the caller's objects are gone.
// The channel is made before the first wait, as m_environment can be read only while the page
// exists.
QCoro::Task<void> SweepPageState::sweepHosts(Subnet subnet, std::shared_ptr<Cancellation> cancellation,
                                             std::function<void(ScanRow)> onRow) {
    QPointer<SweepPageState> self(this);
    const MethodChannel icmp(m_environment->messenger(), QString(icmp_channel::name));
    auto reading = readLocalNames(m_hostsPath);
    LocalNames names = co_await reading;
    if (!self)
        co_return;
    const IcmpProbeClient probe(icmp, std::move(names));
    // The callback has its own copy of the client, and sweep itself is kept alive by this
    // coroutine until the wait below is over.
    const Sweep sweep([probe](QString ip, std::shared_ptr<Cancellation> c) {
        return probe.run(std::move(ip), std::move(c));
    });
    auto sweeping = sweep.run(std::move(subnet), std::move(cancellation), std::move(onRow));
    co_await sweeping;
}

// Only asks for the end: m_scanning stays set until the probes have wound down and startSweep
// reaches finishSweep. Rows already received are shown at once, without waiting for the timer.
void SweepPageState::cancel() {
    if (!m_scanning)
        return; // nothing to wind down; the status stays as it is
    if (m_cancellation)
        m_cancellation->cancel();
    m_scanStatus = scan_status::cancelling;
    emit sweepChanged();
    flushRows();
}

// Puts the page into the scanning state. Rows, pending rows, tally and model are emptied together,
// since the texts and the list would otherwise mix two sweeps.
void SweepPageState::beginSweep(const Subnet& subnet, std::shared_ptr<Cancellation> cancellation) {
    if (!cancellation)
        throw std::invalid_argument("a sweep needs a cancellation token");
    setSubnetError(QString());
    m_rows.clear();
    m_pendingRows.clear();
    m_rows.reserve(static_cast<std::size_t>(subnet.hostCount()));
    m_tally = {};
    m_respondingRows.reset(m_rows);
    m_cancellation = std::move(cancellation);
    m_totalAddresses = subnet.hostCount();
    m_scannedSubnet = subnet.canonical();
    m_scanStatus = scan_status::inProgress;
    m_scanning = true;
    emit sweepChanged();
    // Also stops a timer still running for rows just discarded, and announces the emptied list.
    flushRows();
}

// The timer is not restarted while it runs; that would put off the redraw for as long as rows kept
// coming. Rows arriving at 0, 5 and 12 ms are shown together at about 16 ms.
void SweepPageState::appendRow(ScanRow row) {
    m_pendingRows.push_back(std::move(row));
    if (!m_rowsRedraw.isActive())
        m_rowsRedraw.start();
}

void SweepPageState::finishSweep() {
    std::exception_ptr failure;
    try {
        // Built apart and swapped in at the end, so a failure part way leaves
        // the shown rows, counts and table as they were.
        std::vector<ScanRow> rows;
        rows.reserve(m_rows.size() + m_pendingRows.size());
        rows.insert(rows.end(), m_rows.begin(), m_rows.end());
        rows.insert(rows.end(), m_pendingRows.begin(), m_pendingRows.end());
        sortByAddress(rows);
        // Rebuilt from the sorted rows: the failure line names the errors in
        // address order, the same for every run of the same sweep.
        Tally tally = Tally::of(rows);
        // The model builds its new list before it changes anything, so a failure here leaves the
        // page as it was. It goes first because the steps after it only move or clear.
        m_respondingRows.reset(rows);
        m_rows = std::move(rows);
        m_pendingRows.clear();
        m_tally = std::move(tally);
    } catch (...) {
        // The sweep has ended all the same: the page must still leave the
        // scanning state, with the rows as they arrived.
        failure = std::current_exception();
    }
    m_scanning = false;
    // The token decides the wording, not the row count: a cancel that comes after the last row
    // still gives the partial status.
    m_scanStatus = m_cancellation && m_cancellation->isCancelled() ? scan_status::cancelledPartial
                                                                    : scan_status::complete;
    emit sweepChanged();
    // After a good sort nothing is pending and this only announces the new order. After a failed
    // one it adds the waiting rows as they arrived.
    flushRows();
    if (failure)
        logFailure(vxSweep(), "sorting the sweep's rows", failure);
}

// Adds one row at a time, so flushRows keeps the totals current without a recount. Two errors with
// one text and a third with another give errors 3 and two entries in errorStatuses.
// permissionDenied stays set once a row has set it.
void SweepPageState::Tally::add(const ScanRow& row) {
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
        permissionDenied = permissionDenied || isIcmpPermissionDenied(row.status());
        break;
    }
}

SweepPageState::Tally SweepPageState::Tally::of(const std::vector<ScanRow>& rows) {
    Tally tally;
    for (const ScanRow& row : rows)
        tally.add(row);
    return tally;
}

QString SweepPageState::heading() const {
    return QStringLiteral("Responding devices  ·  ") + QString::number(m_tally.responded);
}

// Only flushed rows count as checked. Cancelled rows are among them but in none of the other
// numbers: 10 rows of 254 with 3 replies, 5 silent, 1 error and 1 cancelled read Checked 10 / 254,
// Responded 3, No ICMP response 5, Errors 1.
QString SweepPageState::countsLine() const {
    return QStringLiteral("Checked %1 / %2 · Responded %3 · No ICMP response %4 · Errors %5")
        .arg(m_rows.size())
        .arg(m_totalAddresses)
        .arg(m_tally.responded)
        .arg(m_tally.noResponse)
        .arg(m_tally.errors);
}

QString SweepPageState::failureLine() const {
    if (m_tally.errors == 0)
        return {};
    return QStringLiteral("Some probes failed: ") + m_tally.errorStatuses.join(QStringLiteral("; ")) +
           QStringLiteral(". These errors do not show whether devices are online. Check the selected "
                          "network and the app’s Local Network access in System Settings.");
}

QString SweepPageState::permissionHint() const {
    return m_tally.permissionDenied ? icmpPermissionHint() : QString();
}

// While there are no rows and no sweep runs, the line says Ready whatever m_scanStatus holds. The
// subnet part appears from the first beginSweep on.
QString SweepPageState::statusLine() const {
    QString line = m_rows.empty() && !m_scanning ? scan_status::ready : m_scanStatus;
    if (!m_scannedSubnet.isEmpty())
        line += QStringLiteral("  •  ") + m_scannedSubnet + QStringLiteral("  •  Live data");
    return line;
}

QString SweepPageState::outcome() const {
    if (m_scanning || m_scannedSubnet.isEmpty())
        return {};
    QString text = statusLine() + QStringLiteral(". ") + countsLine();
    if (const QString failures = failureLine(); !failures.isEmpty())
        text += QStringLiteral(". ") + failures;
    return text;
}

// The zero test avoids a division by zero before the first sweep. With 64 of 256 addresses done
// the result is 0.25.
double SweepPageState::progress() const {
    return m_totalAddresses == 0 ? 0.0
                                 : static_cast<double>(m_rows.size()) / m_totalAddresses;
}

// The order of the tests matters. Scanning is asked before the status text, and the prefix
// Cancelled matches the final partial status but not the one shown while cancelling. Errors come
// last, so they change the wording only for a sweep that was not cancelled.
QString SweepPageState::emptyStateText() const {
    if (m_tally.responded > 0)
        return {};
    if (m_scannedSubnet.isEmpty())
        return QStringLiteral("Your scan results will appear here.");
    if (m_scanning)
        return QStringLiteral("Waiting for responding devices…");
    if (m_scanStatus.startsWith(QStringLiteral("Cancelled")))
        return QStringLiteral("No responding devices found in checked addresses. Scan cancelled.");
    if (m_tally.errors == 0)
        return QStringLiteral("No responding devices found.");
    return QStringLiteral("No replies confirmed. Probe errors prevented a reliable result.");
}

QString SweepPageState::emptyStateDetail() const {
    return m_tally.responded == 0 && m_scannedSubnet.isEmpty()
               ? QStringLiteral("Choose an authorized subnet and tap Scan subnet.")
               : QString();
}

QString SweepPageState::shareLabel() const {
    return m_exporting ? QStringLiteral("Preparing export…") : QStringLiteral("Share CSV");
}

} // namespace vx

namespace vx {

void SweepPageState::setExporting(bool exporting) {
    if (exporting == m_exporting)
        return;
    m_exporting = exporting;
    emit exportingChanged();
}

void SweepPageState::setShareAnchor(QQuickItem* item) {
    if (item == m_shareAnchor)
        return;
    m_shareAnchor = item;
    emit shareAnchorChanged();
}

QByteArray SweepPageState::csvBytes() const {
    return exportCsv(m_rows, m_scanStatus, m_scannedSubnet).toUtf8();
}

// The rectangle is in scene coordinates. Without an item of positive size it is 1 by 1 at the
// origin, so the share service is not given an empty one.
QRectF SweepPageState::shareAnchorRect() const {
    if (!m_shareAnchor || m_shareAnchor->width() <= 0 || m_shareAnchor->height() <= 0)
        return QRectF(0, 0, 1, 1);
    return QRectF(m_shareAnchor->mapToScene(QPointF(0, 0)), m_shareAnchor->size());
}

// saveCsvTask clears the flag itself after a std::exception; the callback covers other failures,
// which escape the task and would leave the page exporting for good.
void SweepPageState::saveCsv() {
    runDetached(saveCsvTask(), vxExport(), "saving the CSV", [self = QPointer(this)] {
        if (self)
            self->setExporting(false);
    });
}

QCoro::Task<void> SweepPageState::saveCsvTask() {
    setExporting(true);
    QPointer<SweepPageState> self(this);
    std::exception_ptr failure;
    try {
        // Taken before the dialog opens, so the write needs nothing from the page: if the page
        // goes away meanwhile, a chosen file is still written and only the notice is skipped.
        const QByteArray bytes = csvBytes();
        const auto dialogs = m_environment ? m_environment->fileDialogs : nullptr;
        if (!dialogs)
            throw std::runtime_error("no save dialog service is installed");
        SaveDialogRequest request;
        // A reader names the dialog by its title.
        request.title = QStringLiteral("Save CSV");
        request.suggestedName = QStringLiteral("VX-%1.csv").arg(QDateTime::currentMSecsSinceEpoch());
        request.filterName = QStringLiteral("CSV spreadsheet");
        request.patterns = {QStringLiteral("*.csv")};
        request.defaultSuffix = QStringLiteral("csv");
        auto choosing = dialogs->saveFileLocation(request);
        const std::optional<QString> path = co_await choosing;
        // No path means no file was chosen: that is neither a save nor a failure, so there is no
        // notice.
        if (path) {
            auto saving = saveDocument(*path, bytes);
            co_await saving;
            if (self)
                emit self->notice(notices::saved);
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
        if (self)
            emit self->notice(notices::saveFailed);
    }
    if (self)
        self->setExporting(false);
    if (failure)
        logFailure(vxExport(), "saving the CSV", failure);
}

void SweepPageState::shareCsv() {
    runDetached(shareCsvTask(), vxExport(), "sharing the CSV", [self = QPointer(this)] {
        if (self)
            self->setExporting(false);
    });
}

// Resumes confirmShare with the answer; does nothing when no question is waiting.
void SweepPageState::answerShareConfirmation(bool yes) {
    if (m_pendingConfirmation)
        emit m_pendingConfirmation->answered(yes);
}

// Waits for answerShareConfirmation or for the destructor's no. This coroutine owns the answer
// object; m_pendingConfirmation only points at it. A wait that ends without a value counts as a
// refusal.
QCoro::Task<bool> SweepPageState::confirmShare() {
    auto answer = std::make_unique<ConfirmationAnswer>();
    m_pendingConfirmation = answer.get();
    auto answering = qCoro(answer.get(), &ConfirmationAnswer::answered);
    // Asked on the next turn, once the answer is listened for.
    QMetaObject::invokeMethod(
        this, [this] { emit shareConfirmationRequested(); }, Qt::QueuedConnection);
    const std::optional<bool> yes = co_await answering;
    co_return yes.value_or(false);
}

QCoro::Task<void> SweepPageState::shareCsvTask() {
    if (m_exporting || m_scanning || m_tally.responded == 0)
        co_return;
    // Set before the confirmation, so a second tap while the question is open returns at the check
    // above.
    setExporting(true);
    QPointer<SweepPageState> self(this);
    std::exception_ptr failure;
    try {
        auto confirming = confirmShare();
        const bool yes = co_await confirming;
        if (!self)
            co_return;
        if (yes) {
            const QByteArray bytes = csvBytes();
            const QRectF anchor = shareAnchorRect();
            auto menu = m_environment ? m_environment->share : nullptr;
            if (!menu)
                throw std::runtime_error("no share service is installed");
            // A local owner keeps the exporter alive should the page be destroyed during the
            // share.
            const std::shared_ptr<CsvShareExport> exporter = m_csvExport;
            auto sharing = exporter->share(bytes, [menu, anchor](QString path) {
                // menu, path and anchor are passed as parameters, which the coroutine stores in
                // its own frame. Captures would live in the lambda object, a temporary that is
                // gone once the task has been returned.
                return [](std::shared_ptr<ShareService> menu, QString path,
                          QRectF anchor) -> QCoro::Task<ExportShareOutcome> {
                    auto offering = menu->shareFile(path, QStringLiteral("text/csv"), anchor);
                    const ShareOutcome result = co_await offering;
                    co_return outcomeOf(result);
                }(menu, std::move(path), anchor);
            });
            const ExportShareOutcome outcome = co_await sharing;
            if (!self)
                co_return;
            emit self->notice(outcome == ExportShareOutcome::handedOff   ? notices::handedOff
                              : outcome == ExportShareOutcome::dismissed ? notices::dismissed
                                                                         : notices::unknown);
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
        if (self)
            emit self->notice(notices::shareFailed);
    }
    if (self)
        self->setExporting(false);
    if (failure)
        logFailure(vxExport(), "sharing the CSV", failure);
}

} // namespace vx
