#include "export/export_state.h"

#include "core/app_environment.h"
#include "core/async.h"
#include "core/logging.h"
#include "export/csv_document.h"
#include "export/file_work.h"

#include <QDateTime>
#include <qcoro/qcorosignal.h>

namespace vx {
namespace {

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

// Unknown leaves the switch and shares the final return, so a value outside the three cases also
// ends as unknown. With no default label, a compiler can warn when an enumerator is added and not
// handled here.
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

ExportState::ExportState(QObject* parent) : QObject(parent) {
    // canExport() reads the exporting flag, so each change of the flag must also announce
    // canExport.
    connect(this, &ExportState::exportingChanged, this, &ExportState::canExportChanged);
    // The closure captures the shared holder, not this object. The holder is still empty here and
    // attach() fills it later, and the closure can run on a file work thread after this object has
    // gone.
    m_csvExport = std::make_shared<CsvShareExport>(
        [installed = m_temporaryDirectory]() -> QString {
            // A copy of the pointer keeps the service alive for the length of the call.
            const std::shared_ptr<TemporaryDirectoryService> service = *installed;
            if (!service)
                throw std::runtime_error("no temporary directory service is installed");
            return service->temporaryDirectory();
        },
        systemMicroseconds);
}

ExportState::~ExportState() {
    // A share waiting for its confirmation hears "no" once the screen is gone.
    if (m_pendingConfirmation)
        QMetaObject::invokeMethod(
            m_pendingConfirmation.data(),
            [answer = m_pendingConfirmation.data()] { emit answer->answered(false); },
            Qt::QueuedConnection);
    // And one waiting in the window's share menu hears that it was closed.
    if (m_pendingTarget)
        QMetaObject::invokeMethod(
            m_pendingTarget.data(),
            [answer = m_pendingTarget.data()] { emit answer->answered(-1); }, Qt::QueuedConnection);
}

void ExportState::componentComplete() {
    attach(AppEnvironment::of(this));
}

void ExportState::attach(AppEnvironment* environment) {
    // Only a living environment blocks a second call; attaching null leaves the object open to a
    // later attach().
    if (m_environment)
        throw std::logic_error("the export is already set up");
    m_environment = environment;
    if (environment)
        *m_temporaryDirectory = environment->temporaryDirectory;
}

// Setting the same sweep again returns early, which also keeps its signals from being connected
// twice.
void ExportState::setSweep(SweepState* sweep) {
    if (sweep == m_sweep)
        return;
    // Drops every connection from the old sweep to this object, so its later changes no longer
    // announce canExport here.
    if (m_sweep)
        disconnect(m_sweep, nullptr, this, nullptr);
    m_sweep = sweep;
    if (sweep) {
        // What may be exported changes with the sweep and its rows.
        connect(sweep, &SweepState::statusChanged, this, &ExportState::canExportChanged);
        connect(sweep, &SweepState::rowsChanged, this, &ExportState::canExportChanged);
    }
    emit sweepChanged();
    emit canExportChanged();
}

bool ExportState::canSave() const {
    return m_sweep && m_sweep->respondingCount() > 0 && !m_sweep->scanning() && !m_saving;
}

bool ExportState::canShare() const {
    return m_sweep && m_sweep->respondingCount() > 0 && !m_sweep->scanning() && !exporting();
}

QString ExportState::shareLabel() const {
    return exporting() ? QStringLiteral("Preparing export…") : QStringLiteral("Share CSV");
}

void ExportState::setSaving(bool saving) {
    if (saving == m_saving)
        return;
    const bool was = exporting();
    m_saving = saving;
    if (exporting() != was)
        emit exportingChanged();
    else
        emit canExportChanged();
}

void ExportState::setSharing(bool sharing) {
    if (sharing == m_sharing)
        return;
    const bool was = exporting();
    m_sharing = sharing;
    if (exporting() != was)
        emit exportingChanged();
    else
        emit canExportChanged();
}

void ExportState::setSharePending(bool pending) {
    if (pending == m_sharePending)
        return;
    m_sharePending = pending;
    emit sharePendingChanged();
}

void ExportState::endShare() {
    if (m_sharePending)
        m_csvExport->endHandOff();
}

void ExportState::setShareAnchor(QQuickItem* item) {
    if (item == m_shareAnchor)
        return;
    m_shareAnchor = item;
    emit shareAnchorChanged();
}

// Throws when the sweep is missing, which includes one destroyed while the user was still
// confirming; the calling task turns that into its failure notice.
QByteArray ExportState::csvBytes() const {
    if (!m_sweep)
        throw std::logic_error("the export has no sweep");
    return exportCsv(m_sweep->rows(), m_sweep->scanStatus(), m_sweep->scannedSubnet()).toUtf8();
}

// Without an item, or with one of no area, the menu gets a 1 by 1 rectangle at the scene's origin.
// An item of 120 by 40 placed at (300, 20) in the scene gives (300, 20, 120, 40).
QRectF ExportState::shareAnchorRect() const {
    if (!m_shareAnchor || m_shareAnchor->width() <= 0 || m_shareAnchor->height() <= 0)
        return QRectF(0, 0, 1, 1);
    return QRectF(m_shareAnchor->mapToScene(QPointF(0, 0)), m_shareAnchor->size());
}

void ExportState::saveCsv() {
    runDetached(saveCsvTask(), vxExport(), "saving the CSV", [self = QPointer(this)] {
        if (self)
            self->setSaving(false);
    });
}

QCoro::Task<void> ExportState::saveCsvTask() {
    setSaving(true);
    QPointer<ExportState> self(this);
    std::exception_ptr failure;
    try {
        const QByteArray bytes = csvBytes();
        const auto dialogs = m_environment ? m_environment->fileDialogs : nullptr;
        if (!dialogs)
            throw std::runtime_error("no save dialog service is installed");
        SaveDialogRequest request;
        // A reader names the dialog by its title.
        request.title = QStringLiteral("Save CSV");
        request.suggestedName =
            QStringLiteral("VX-%1.csv").arg(QDateTime::currentMSecsSinceEpoch());
        request.filterName = QStringLiteral("CSV spreadsheet");
        request.patterns = {QStringLiteral("*.csv")};
        request.defaultSuffix = QStringLiteral("csv");
        auto choosing = dialogs->saveFileLocation(request);
        const std::optional<QString> path = co_await choosing;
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
        self->setSaving(false);
    if (failure)
        logFailure(vxExport(), "saving the CSV", failure);
}

void ExportState::shareCsv() {
    runDetached(shareCsvTask(), vxExport(), "sharing the CSV", [self = QPointer(this)] {
        if (self) {
            self->setSharePending(false);
            self->setSharing(false);
        }
    });
}

// Does nothing when no confirmation is pending, as after confirmShare() has ended and destroyed
// its answer object.
void ExportState::answerShareConfirmation(bool yes) {
    if (m_pendingConfirmation)
        emit m_pendingConfirmation->answered(yes);
}

QCoro::Task<bool> ExportState::confirmShare() {
    // The frame owns the answer; the member only observes it and turns null by itself when the
    // frame ends.
    auto answer = std::make_unique<ConfirmationAnswer>();
    m_pendingConfirmation = answer.get();
    auto answering = qCoro(answer.get(), &ConfirmationAnswer::answered);
    // Asked on the next turn, once the answer is listened for.
    QMetaObject::invokeMethod(
        this, [this] { emit shareConfirmationRequested(); }, Qt::QueuedConnection);
    // An empty result counts as a refusal.
    const std::optional<bool> yes = co_await answering;
    co_return yes.value_or(false);
}

void ExportState::answerShareTarget(int target) {
    if (m_pendingTarget)
        emit m_pendingTarget->answered(target);
}

QCoro::Task<int> ExportState::chooseShareTarget(QStringList targets) {
    auto answer = std::make_unique<ShareTargetAnswer>();
    m_pendingTarget = answer.get();
    auto answering = qCoro(answer.get(), &ShareTargetAnswer::answered);
    // Asked on the next turn, once the answer is listened for.
    QMetaObject::invokeMethod(
        this, [this, targets] { emit shareTargetsRequested(targets); }, Qt::QueuedConnection);
    const std::optional<int> target = co_await answering;
    const int picked = target.value_or(-1);
    co_return picked >= 0 && picked < targets.size() ? picked : -1;
}

QCoro::Task<void> ExportState::shareCsvTask() {
    if (!canShare())
        co_return;
    setSharing(true);
    QPointer<ExportState> self(this);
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
            const std::shared_ptr<CsvShareExport> exporter = m_csvExport;
            auto sharing = exporter->share(bytes, [self, menu, anchor](QString path) {
                // From here the user may end the share.
                if (self)
                    self->setSharePending(true);
                return [](QPointer<ExportState> self, std::shared_ptr<ShareService> menu,
                          QString path, QRectF anchor) -> QCoro::Task<ExportShareOutcome> {
                    // A system without a menu of its own: the window's menu,
                    // whose closing is the user's dismissal.
                    const QStringList targets = menu->targets();
                    int target = -1;
                    if (!targets.isEmpty()) {
                        if (!self)
                            co_return ExportShareOutcome::dismissed;
                        auto choosing = self->chooseShareTarget(targets);
                        target = co_await choosing;
                        if (target < 0)
                            co_return ExportShareOutcome::dismissed;
                    }
                    auto offering =
                        menu->shareFile(path, QStringLiteral("text/csv"), anchor, target);
                    const ShareOutcome result = co_await offering;
                    co_return outcomeOf(result);
                }(self, menu, std::move(path), anchor);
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
    if (self) {
        self->setSharePending(false);
        self->setSharing(false);
    }
    if (failure)
        logFailure(vxExport(), "sharing the CSV", failure);
}

} // namespace vx
