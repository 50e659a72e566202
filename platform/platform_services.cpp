/*
 * Picks a private directory for temporary files and lists the registered service keys. The runtime
 * location is tried first, then the cache location, and a candidate is returned only after its
 * owner, type and mode have been checked.
 */
#include "platform/platform_services.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {
namespace {

// A directory owned by us, not a link, and closed to everyone else.
bool isPrivateDirectory(const QString& path) {
    struct stat info {};
    // lstat() does not follow a link, so a link to a directory fails the type test.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Mode 0700 leaves no bits under 077 and passes; 0750 leaves 050 and is refused.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString StandardTemporaryDirectory::temporaryDirectory() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && isPrivateDirectory(runtime)) {
        QString path = runtime + QStringLiteral("/vexalon");
        ::mkdir(QFile::encodeName(path).constData(), 0700); // fails harmlessly when present
        if (isPrivateDirectory(path))
            return path;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        QString path = cache + QStringLiteral("/tmp");
        ::mkdir(QFile::encodeName(path).constData(), 0700); // fails harmlessly when present
        // This check decides, not mkdir()'s result, so an existing directory with wider
        // permissions is rejected.
        if (isPrivateDirectory(path))
            return path;
    }
    throw std::runtime_error("no private temporary directory is available");
}

QStringList PlatformServiceRegistry::keys() const {
    QStringList result;
    for (const Entry& entry : m_entries)
        result << entry.key;
    return result;
}

} // namespace vx
