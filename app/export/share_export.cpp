#include "export/share_export.h"

#include "core/async.h"
#include "core/logging.h"
#include "export/file_work.h"

#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vx {
namespace {

qint64 microsecondsOf(const struct timespec& time) {
    return static_cast<qint64>(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000;
}

// The staging folder itself must be a real directory: a link, even to a
// directory, could send our writes and deletions somewhere else. The folders
// above it are the system's or the user's, and may well be links.
void ensureFolder(const QString& path, bool isStaging) {
    const QByteArray native = QFile::encodeName(path);
    const auto examine = [&](struct stat& info) {
        return isStaging ? ::lstat(native.constData(), &info) : ::stat(native.constData(), &info);
    };
    struct stat info {};
    if (examine(info) == 0) {
        if (!S_ISDIR(info.st_mode))
            throw std::logic_error("Unsafe staging directory");
        return;
    }
    if (errno != ENOENT)
        throw systemError("cannot examine", path);
    // Missing parents first, each closed to other users.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        ensureFolder(path.left(slash), false);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw systemError("cannot create", path);
    if (examine(info) != 0 || !S_ISDIR(info.st_mode))
        throw std::logic_error("Unsafe staging directory");
}

// Opens the checked staging folder itself; everything after goes through
// this descriptor. A link put in its place after the check is refused.
int openStagingFolder(const QString& path) {
    FileDescriptor folder(::open(QFile::encodeName(path).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            throw std::logic_error("Unsafe staging directory");
        throw systemError("cannot open", path);
    }
    return folder.release();
}

// Deletes our copies older than the age limit and counts the others.
int sweepStagingFolder(int folder, const QString& path, qint64 now) {
    // A descriptor of its own: the listing moves its position and owns it.
    FileDescriptor own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.get() < 0)
        throw systemError("cannot open", path);
    DIR* listing = ::fdopendir(own.get());
    if (!listing)
        throw systemError("cannot list", path);
    own.release(); // the listing owns it now
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    int recent = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        if (!CsvShareExport::managedName().match(name).hasMatch())
            continue;
        // A file removed meanwhile (by another share, say) is simply gone.
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            throw systemError("cannot examine", path + QLatin1Char('/') + name);
        }
        if (!S_ISREG(info.st_mode))
            continue;
        if (now - microsecondsOf(info.st_mtim) <= CsvShareExport::kMaxAgeMicroseconds)
            ++recent;
        else if (::unlinkat(folder, entry->d_name, 0) != 0 && errno != ENOENT)
            throw systemError("cannot delete", path + QLatin1Char('/') + name);
    }
    if (errno != 0)
        throw systemError("cannot list", path);
    return recent;
}

// Creates the file in the folder, readable by the user only, never through
// a link nor over anything already there, and flushes it to storage.
void writeFlushed(int folder, const QByteArray& name, const QString& path,
                  const QByteArray& bytes) {
    FileDescriptor file(::openat(folder, name.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        throw systemError("cannot create", path);
    // The creation mask may have taken bits away; the mode is ours to set.
    if (!S_ISREG(info.st_mode) || ::fchmod(file.get(), 0600) != 0)
        throw std::runtime_error("cannot stage the export in a non-regular file");
    writeFlushedAndClose(file, bytes, path);
}

QString randomHex() {
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), 8).toHex());
}

// A staged copy: its folder stays open until the share ends, so a dismissed
// copy is deleted from the folder it was written to.
struct Staged {
    std::shared_ptr<FileDescriptor> folder;
    QByteArray name;
    QString path;
};

// Blocking: runs on a file work thread.
Staged stage(const QString& folderPath, const CsvShareExport::Clock& clock,
             const QByteArray& bytes) {
    ensureFolder(folderPath, true);
    auto folder = std::make_shared<FileDescriptor>(openStagingFolder(folderPath));
    const qint64 now = clock();
    if (sweepStagingFolder(folder->get(), folderPath, now) >= CsvShareExport::kMaxRecentFiles)
        throw std::logic_error("Temporary export limit reached; try again tomorrow");
    const QString name = QStringLiteral("VX-%1-%2.csv").arg(now).arg(randomHex());
    const QString path = folderPath + QLatin1Char('/') + name;
    const QByteArray nativeName = QFile::encodeName(name);
    writeFlushed(folder->get(), nativeName, path, bytes);
    return {std::move(folder), nativeName, path};
}

// Blocking: runs on a file work thread.
void unstage(const Staged& staged) {
    if (::unlinkat(staged.folder->get(), staged.name.constData(), 0) != 0 && errno != ENOENT)
        throw systemError("cannot delete", staged.path);
}

} // namespace

// How one hand-off ended: its outcome, its failure, or the user no longer
// waiting for it. Settled once; what comes after is not heard.
class HandOffWait : public QObject {
    Q_OBJECT
  public:
    std::optional<ExportShareOutcome> outcome;
    std::exception_ptr failure;
    bool settled = false;

    void settle(std::optional<ExportShareOutcome> result, std::exception_ptr failed) {
        if (settled) {
            if (failed)
                logFailure(vxExport(), "a share's hand-off no longer waited for", failed);
            return;
        }
        outcome = result;
        failure = std::move(failed);
        settled = true;
        emit done();
    }
    void end() { settle(ExportShareOutcome::unknown, nullptr); }
  signals:
    void done();
};

namespace {

// Runs the hand-off to its end, whether or not the share still waits for it.
QCoro::Task<void> follow(CsvShareExport::HandOff handOff, QString path,
                         std::shared_ptr<HandOffWait> wait) {
    std::optional<ExportShareOutcome> outcome;
    std::exception_ptr failure;
    try {
        auto handingOff = handOff(std::move(path));
        outcome = co_await handingOff;
    } catch (...) {
        failure = std::current_exception();
    }
    wait->settle(outcome, std::move(failure));
}

} // namespace

const QRegularExpression& CsvShareExport::managedName() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("VX-[0-9]+-[0-9a-f]{16}\\.csv")));
    return pattern;
}

CsvShareExport::CsvShareExport(TemporaryDirectory temporaryDirectory, Clock now)
    : m_temporaryDirectory(std::move(temporaryDirectory)), m_now(std::move(now)) {
    if (!m_temporaryDirectory || !m_now)
        throw std::invalid_argument("a share export needs a temporary directory and a clock");
}

bool CsvShareExport::awaitingHandOff() const {
    return !m_state->awaited.expired();
}

void CsvShareExport::endHandOff() {
    if (const std::shared_ptr<HandOffWait> wait = m_state->awaited.lock())
        wait->end();
}

QCoro::Task<ExportShareOutcome> CsvShareExport::share(QByteArray bytes, HandOff handOff) {
    if (m_state->inProgress)
        throw std::logic_error("A share is already in progress");
    if (bytes.isEmpty() || bytes.size() > kMaxBytes)
        throw std::invalid_argument("Export size out of bounds");
    if (!handOff)
        throw std::invalid_argument("a share needs a hand-off");
    m_state->inProgress = true;
    // From the first wait on, only the frame's own copies are used: this
    // exporter may be gone by the time a wait ends.
    struct ClearOnExit {
        std::shared_ptr<State> state;
        ~ClearOnExit() {
            state->inProgress = false;
            state->awaited.reset();
        }
    } clear{m_state};

    // Naming the temporary directory may examine or create folders too.
    auto staging = runFileWork([directory = m_temporaryDirectory, clock = m_now, bytes] {
        return stage(directory() + QLatin1Char('/') + kStagingFolder, clock, bytes);
    });
    const Staged staged = co_await staging;
    const std::shared_ptr<State> state = m_state;
    auto wait = std::make_shared<HandOffWait>();
    state->awaited = wait;
    // Started at once; left to finish on its own when the user stops waiting.
    [[maybe_unused]] auto following = follow(std::move(handOff), staged.path, wait);
    if (!wait->settled) {
        auto settling = qCoro(wait.get(), &HandOffWait::done);
        co_await settling;
    }
    state->awaited.reset();
    // Nothing received a copy whose hand-off failed or was dismissed.
    if (wait->failure || wait->outcome == ExportShareOutcome::dismissed) {
        auto removing = runFileWork([staged] { unstage(staged); });
        if (!wait->failure) {
            co_await removing;
        } else {
            // The hand-off's failure is the one to report.
            try {
                co_await removing;
            } catch (const std::exception&) {
                logFailure(vxExport(), "deleting a copy nothing received",
                           std::current_exception());
            }
            std::rethrow_exception(wait->failure);
        }
    }
    co_return *wait->outcome;
}

} // namespace vx

#include "share_export.moc"
