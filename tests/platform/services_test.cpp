/*
 * Checks two platform services by calling them directly. One test asks the file system who owns
 * the temporary directory and who may enter it; the other registers one shared object under two
 * keys and looks it up by key and type.
 */
#include "platform/platform_services.h"
#include "qt_printers.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vx;

namespace {

TEST(TemporaryDirectory, IsAPrivateDirectoryOfTheUser) {
    StandardTemporaryDirectory service;
    const QString path = service.temporaryDirectory();
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the check below even when it points to
    // a directory.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << "a directory, not a link";
    EXPECT_EQ(info.st_uid, ::geteuid());
    // Keeps the group and other bits: 0700 leaves 0, 0750 leaves 050.
    EXPECT_EQ(info.st_mode & 077, 0u) << "closed to everyone else";
    EXPECT_FALSE(path.startsWith(QStringLiteral("/tmp/vexalon")))
        << "never a fixed name in shared /tmp";
    EXPECT_EQ(service.temporaryDirectory(), path) << "the same place every time";
}

TEST(ServiceRegistry, FindsByKeyAndTypeInRegistrationOrder) {
    PlatformServiceRegistry registry;
    auto directory = std::make_shared<StandardTemporaryDirectory>();
    registry.registerService<TemporaryDirectoryService>(QStringLiteral("b"), directory);
    registry.registerService<TemporaryDirectoryService>(QStringLiteral("a"), directory);
    EXPECT_EQ(registry.keys(), (QStringList{"b", "a"}));
    EXPECT_EQ(registry.find<TemporaryDirectoryService>(QStringLiteral("a")), directory);
    EXPECT_EQ(registry.find<UrlOpenerService>(QStringLiteral("a")), nullptr) << "another type";
    EXPECT_EQ(registry.find<TemporaryDirectoryService>(QStringLiteral("c")), nullptr);
    // A key already taken is refused, even for the same object.
    EXPECT_THROW(
        registry.registerService<TemporaryDirectoryService>(QStringLiteral("a"), directory),
        std::logic_error);
}

} // namespace
