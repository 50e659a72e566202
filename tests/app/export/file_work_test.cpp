/*
 * Checks saving a document to a path on the real file system: what happens to links, file modes,
 * old content and temporary files. A fixture gives each test its own folder, and save() runs the
 * asynchronous saveDocument to its end, so its failure surfaces as an ordinary exception. The
 * tests then list the whole folder, hidden entries included, since a leftover temporary file would
 * show only there.
 */
#include "export/file_work.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vx;

namespace {

// Starts with a UTF-8 byte order mark and uses CRLF line ends, so the comparisons below also
// notice a change to either.
const QByteArray kDocument("\xEF\xBB\xBF\"IP address\",\"Device name\"\r\n\"10.0.0.1\",\"\"\r\n");

class SaveDocument : public ::testing::Test {
  protected:
    QString at(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    // The marker text keeps a file that cannot be opened apart from one that is empty.
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // lstat describes a link itself and not its target. A path that cannot be examined gives 0,
    // which matches none of the modes expected here.
    static mode_t modeOf(const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // Everything in the folder, hidden temporary files included.
    QStringList entries() const {
        return QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDir::Name);
    }
    void save(const QString& path, const QByteArray& bytes = kDocument) {
        auto saving = saveDocument(path, bytes);
        test::await(saving);
    }

    QTemporaryDir folder;
};

TEST_F(SaveDocument, ALinkAtTheChosenPathIsRefusedAndItsTargetUntouched) {
    // Planted under the name the dialog suggests, in a folder others can write to.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    write(victim, "the victim's own data\n");
    const QString missing = elsewhere.filePath(QStringLiteral("not-yet-there"));
    // One target exists and one does not, as writing through a link could overwrite the first or
    // create the second. Removing the link between rounds leaves its target alone.
    for (const QString& target : {victim, missing}) {
        SCOPED_TRACE(target.toStdString());
        const QString link = at("VX-1765000000000.csv");
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(target, link));
        EXPECT_THROW(save(link), std::runtime_error);
        EXPECT_EQ(QFile::symLinkTarget(link), target) << "the link was touched";
        EXPECT_EQ(entries(), QStringList{QStringLiteral("VX-1765000000000.csv")});
    }
    EXPECT_EQ(readAll(victim), "the victim's own data\n");
    EXPECT_FALSE(QFile::exists(missing)) << "a file was created through the link";
}

TEST_F(SaveDocument, ANewFileIsTheUsersOwnAndAReplacedOneKeepsItsMode) {
    // With this mask a new file gets 0666 less 027, which is 0640. The mask belongs to the whole
    // process, so it is put back before the checks.
    const mode_t mask = ::umask(027);
    const QString fresh = at("fresh.csv");
    save(fresh);
    const QString old = at("old.csv");
    write(old, "an older, longer file that is replaced whole\n");
    // Mode 0604 lets others read, which the mask 027 would take away, so finding it afterwards
    // shows that the old mode was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0604), 0);
    save(old);
    ::umask(mask);
    EXPECT_EQ(readAll(fresh), kDocument);
    EXPECT_EQ(modeOf(fresh), 0640u);
    EXPECT_EQ(readAll(old), kDocument);
    EXPECT_EQ(modeOf(old), 0604u);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("fresh.csv"), QStringLiteral("old.csv")}))
        << "a temporary file was left behind";
}

TEST_F(SaveDocument, AWriteThatFailsLeavesTheOldFileWholeAndNoTemporaryFile) {
    // A file system too small for the document; mounted in the test's own
    // mount namespace.
    if (::mount("vx-small", QFile::encodeName(folder.path()).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    // Written after the mount, so the old file lies on the small file system, where 1 MiB cannot
    // fit into 64 KiB.
    const QString old = at("old.csv");
    write(old, "the user's old file\n");
    EXPECT_THROW(save(old, QByteArray(qsizetype{1024} * 1024, 'x')), std::runtime_error);
    EXPECT_EQ(readAll(old), "the user's old file\n");
    EXPECT_EQ(entries(), QStringList{QStringLiteral("old.csv")});
    // Unmounted before the fixture removes its folder, since a directory in use as a mount point
    // cannot be removed.
    ASSERT_EQ(::umount(QFile::encodeName(folder.path()).constData()), 0);
}

} // namespace
