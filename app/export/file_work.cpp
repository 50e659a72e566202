#include "export/file_work.h"

#include "platform/thread_pools.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vx {
namespace {

// Removes the temporary file unless it became the saved one.
class TemporaryName {
  public:
    TemporaryName(int folder, QByteArray name) : m_folder(folder), m_name(std::move(name)) {}
    ~TemporaryName() {
        if (!m_kept)
            ::unlinkat(m_folder, m_name.constData(), 0);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const char* get() const { return m_name.constData(); }
    void keep() { m_kept = true; }

  private:
    int m_folder;
    QByteArray m_name;
    bool m_kept = false;
};

// A fresh file in the folder that nobody else can have made or linked: a
// name drawn at random, created only if nothing is there. The mode is that
// of a file the user creates (0666 less the creation mask).
int createTemporary(int folder, QByteArray& name, const QString& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name =
            ".vx-save-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".tmp";
        const int fd = ::openat(folder, name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    throw systemError("cannot create a temporary file", path);
}

// Blocking. The chosen folder may be a link (the user's choice), the chosen
// name never is: in a folder others can write to, a link planted under the
// suggested name would send the document wherever it points. The document
// is written beside it and renamed over it, so a link planted after the
// check is replaced, never followed, and a failed write leaves the old file.
void writeDocument(const QString& path, const QByteArray& bytes) {
    const QByteArray native = QFile::encodeName(path);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folderPath =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : native.left(slash));
    const QByteArray name = native.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..") {
        errno = EISDIR;
        throw systemError("not a file name", path);
    }
    FileDescriptor folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw systemError("cannot open the folder", path);

    struct stat old {};
    const bool replacing =
        ::fstatat(folder.get(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!replacing && errno != ENOENT)
        throw systemError("cannot examine", path);
    if (replacing && S_ISLNK(old.st_mode)) {
        errno = ELOOP;
        throw systemError("refusing a symbolic link", path);
    }
    if (replacing && !S_ISREG(old.st_mode)) {
        errno = EINVAL;
        throw systemError("not a regular file", path);
    }
    // A file the user may not write is not replaced behind their back.
    if (replacing && ::faccessat(folder.get(), name.constData(), W_OK, AT_SYMLINK_NOFOLLOW) != 0)
        throw systemError("the file is not writable", path);

    QByteArray temporaryName;
    FileDescriptor file(createTemporary(folder.get(), temporaryName, path));
    TemporaryName temporary(folder.get(), temporaryName);
    // A replaced file keeps its permissions.
    if (replacing && ::fchmod(file.get(), old.st_mode & 07777) != 0)
        throw systemError("cannot keep the file's permissions", path);
    writeFlushedAndClose(file, bytes, path);
    if (::renameat(folder.get(), temporary.get(), folder.get(), name.constData()) != 0)
        throw systemError("cannot replace", path);
    temporary.keep();
    // The new name reaches the disk too; the document is complete either way.
    ::fsync(folder.get());
}

} // namespace

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::runtime_error systemError(const char* what, const QString& path) {
    return std::runtime_error(std::string(what) + " " + QFile::encodeName(path).toStdString() +
                              ": " + std::strerror(errno));
}

void writeFlushedAndClose(FileDescriptor& file, const QByteArray& bytes, const QString& path) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.constData() + written,
                                  static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw systemError("cannot write", path);
        written += n;
    }
    if (::fsync(file.get()) != 0)
        throw systemError("cannot flush", path);
    if (::close(file.release()) != 0)
        throw systemError("cannot close", path);
}

QThreadPool& fileWorkPool() {
    // A save and a share may run at once; a third thread is spare for work
    // that outlived its page.
    static QThreadPool& pool = newLastingPool(3);
    return pool;
}

QCoro::Task<void> saveDocument(QString path, QByteArray bytes) {
    auto writing = runFileWork([path, bytes] { writeDocument(path, bytes); });
    co_await writing;
}

} // namespace vx
