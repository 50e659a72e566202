#pragma once

#include "export/share_export.h"
#include "sweep/sweep_state.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace vx {

class AppEnvironment;
class TemporaryDirectoryService;

// The user's answer to one share confirmation, awaited by the share.
class ConfirmationAnswer : public QObject {
    Q_OBJECT
  signals:
    void answered(bool yes);
};

// The user's pick in the window's own share menu: the target's index, or -1
// when the menu was closed.
class ShareTargetAnswer : public QObject {
    Q_OBJECT
  signals:
    void answered(int target);
};

// Save CSV and Share CSV of a sweep's results: when they may run, the share
// confirmation, and the notice each ends with.
class ExportState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    /// The sweep whose rows are exported.
    Q_PROPERTY(vx::SweepState* sweep READ sweep WRITE setSweep NOTIFY sweepChanged)
    /// A save or share of the CSV is under way; Scan subnet waits for both.
    /// A waiting share is ended by its own Cancel, so nothing holds a sweep
    /// for good, and only one Cancel shows at a time.
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    /// Save CSV is enabled: it waits for no share.
    Q_PROPERTY(bool canSave READ canSave NOTIFY canExportChanged)
    /// Share CSV is enabled.
    Q_PROPERTY(bool canShare READ canShare NOTIFY canExportChanged)
    /// The share under way waits for its hand-off, which the user may end.
    Q_PROPERTY(bool sharePending READ sharePending NOTIFY sharePendingChanged)
    /// "Preparing export…" while exporting, else "Share CSV".
    Q_PROPERTY(QString shareLabel READ shareLabel NOTIFY exportingChanged)
    /// The item whose area anchors the share menu.
    Q_PROPERTY(
        QQuickItem* shareAnchor READ shareAnchor WRITE setShareAnchor NOTIFY shareAnchorChanged)

  public:
    explicit ExportState(QObject* parent = nullptr);
    ~ExportState() override;

    // Set-up against an environment: its save dialogs, share menu and
    // temporary directory. Called by the QML engine when the item is complete.
    void attach(AppEnvironment* environment);

    SweepState* sweep() const { return m_sweep; }
    void setSweep(SweepState* sweep);
    bool exporting() const { return m_saving || m_sharing; }
    bool canSave() const;
    bool canShare() const;
    bool sharePending() const { return m_sharePending; }
    QString shareLabel() const;
    QQuickItem* shareAnchor() const { return m_shareAnchor; }
    void setShareAnchor(QQuickItem* item);
    CsvShareExport& csvExport() { return *m_csvExport; }

    // Save CSV: writes the document where the save dialog says.
    Q_INVOKABLE void saveCsv();
    // Share CSV: after confirmation, stages the document for the share menu.
    Q_INVOKABLE void shareCsv();
    // The view's answer to shareConfirmationRequested.
    Q_INVOKABLE void answerShareConfirmation(bool yes);
    // The view's answer to shareTargetsRequested.
    Q_INVOKABLE void answerShareTarget(int target);
    // Ends a share that waits for its hand-off, as one whose outcome is
    // unknown: its copy stays for the receiver that may still read it.
    Q_INVOKABLE void endShare();

    // The actions behind saveCsv and shareCsv, complete when exporting is clear.
    QCoro::Task<void> saveCsvTask();
    QCoro::Task<void> shareCsvTask();

    void classBegin() override {}
    void componentComplete() override;

  signals:
    void sweepChanged();
    void exportingChanged();
    void canExportChanged();
    void sharePendingChanged();
    void shareAnchorChanged();
    // The view asks the user to confirm the share and calls answerShareConfirmation.
    void shareConfirmationRequested();
    // Where the system has no share menu of its own: the view lists the
    // targets in the window and calls answerShareTarget.
    void shareTargetsRequested(const QStringList& targets);
    // A transient notice for the user.
    void notice(const QString& message);

  private:
    // A save and a share each hold only their own action.
    void setSaving(bool saving);
    void setSharing(bool sharing);
    void setSharePending(bool pending);
    QByteArray csvBytes() const;
    QRectF shareAnchorRect() const;
    QCoro::Task<bool> confirmShare();
    QCoro::Task<int> chooseShareTarget(QStringList targets);

    QPointer<AppEnvironment> m_environment;
    QPointer<SweepState> m_sweep;
    // The environment's temporary directory service, set once on attaching;
    // the share export asks it on a file work thread, where the environment
    // may not be reached.
    std::shared_ptr<std::shared_ptr<TemporaryDirectoryService>> m_temporaryDirectory =
        std::make_shared<std::shared_ptr<TemporaryDirectoryService>>();
    bool m_saving = false;
    bool m_sharing = false;
    bool m_sharePending = false;
    std::shared_ptr<CsvShareExport> m_csvExport;
    QPointer<QQuickItem> m_shareAnchor;
    QPointer<ConfirmationAnswer> m_pendingConfirmation;
    QPointer<ShareTargetAnswer> m_pendingTarget;
};

} // namespace vx
