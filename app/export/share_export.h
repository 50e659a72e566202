#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vx {

enum class ExportShareOutcome { handedOff, dismissed, unknown };

class HandOffWait;

// Stages a CSV document in the application's temporary directory and hands
// it to the share menu, one share at a time. The staging folder sits in a
// shared place for the life of many shares, so it is treated defensively:
// only regular files of our own naming pattern are ever touched.
class CsvShareExport {
  public:
    using HandOff = std::function<QCoro::Task<ExportShareOutcome>(QString path)>;
    // The folder in which the staging folder lives; asked on a file work thread.
    using TemporaryDirectory = std::function<QString()>;
    // Microseconds since 1970-01-01 UTC; read on a file work thread.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kMaxBytes = qint64{4} * 1024 * 1024;
    static constexpr qint64 kMaxAgeMicroseconds = 86'400'000'000;
    static constexpr int kMaxRecentFiles = 32;
    static inline const QString kStagingFolder = QStringLiteral("vx-share-v1");

    // The application's own staged files.
    static const QRegularExpression& managedName();

    CsvShareExport(TemporaryDirectory temporaryDirectory, Clock now);

    bool inProgress() const { return m_state->inProgress; }
    // A share under way waits for its hand-off (a menu or a portal's dialog).
    bool awaitingHandOff() const;

    // Stages the bytes and completes with the hand-off's outcome. Throws
    // std::logic_error for a share under way, an unsafe staging folder or
    // too many recent copies, std::invalid_argument for a size out of
    // bounds, std::runtime_error for file system failures. The file work
    // runs on a file work thread; the staged file is written and deleted
    // through the staging folder opened once, so the folder cannot be
    // swapped for another between its check and the write. A copy that
    // nothing received (the hand-off failed or was dismissed) is deleted.
    QCoro::Task<ExportShareOutcome> share(QByteArray bytes, HandOff handOff);

    // Stops waiting for the hand-off of the share under way: the share
    // completes as unknown and its copy stays, since the receiver may still
    // read it. The hand-off runs on unheard. Nothing happens when no
    // hand-off is awaited.
    void endHandOff();

  private:
    // Shared with a share under way, which may outlive this object.
    struct State {
        bool inProgress = false;
        std::weak_ptr<HandOffWait> awaited;
    };

    TemporaryDirectory m_temporaryDirectory;
    Clock m_now;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace vx
