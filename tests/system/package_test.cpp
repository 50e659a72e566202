// The Debian package, built by scripts/package and unpacked into a private root:
// the program runs from there, opens its window, and the package says what it needs.
#include "xvfb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Last: the X11 headers define macros that Qt's headers trip over.
#include "x_display.h"

namespace {

// Read once, before main runs. It locates both scripts/package and the QML sources under app/, so
// the test binary has to be started with the variable set.
const QString kSourceDir = qEnvironmentVariable("VX_SOURCE_DIR");
const QString kAppId = QStringLiteral(VX_APP_ID);

// An exitCode of -1 covers a command that did not start, ran out of time or crashed. No check here
// expects -1, so each of those cases fails a comparison with 0 or 2.
struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// Runs a command to its end; no display and no platform choice in its
// environment unless given, so a program that opens a window fails.
Outcome runCommand(const QString& program, const QStringList& arguments,
                   const QStringList& environment = {}, int timeoutMs = 60000) {
    // The order matters: the inherited environment is copied, the four names are dropped, and the
    // caller's entries go in last, so a caller can put one of the four back.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_LIBRARY_PATH"})
        env.remove(QString::fromLatin1(name));
    // Splits at the first equals sign only, so "A=b=c" sets A to "b=c".
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // This is also false when the program could not be started. The second wait collects the
    // killed process before QProcess is destroyed, and any partial output is dropped with it.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // After a crash the exit code has no meaning, so -1 replaces it, but the output up to that
    // point is still returned for the failure message.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Builds the package once for every test here and unpacks it.
class Package : public testing::Test {
  protected:
    // Runs once before the first test of the suite. Problems are only recorded in s_failure, and
    // SetUp turns them into a failure of each test.
    static void SetUpTestSuite() {
        s_work = new QTemporaryDir();
        // The script gets the output directory as its one argument. Its whole standard output,
        // trimmed, is taken as the path of the package, so anything else it prints there breaks
        // the lookup. The limit is 25 minutes instead of the usual one, as this is a full build.
        const Outcome built = runCommand(kSourceDir + QStringLiteral("/scripts/package"),
                                         {s_work->filePath(QStringLiteral("out"))}, {}, 1500000);
        s_deb = built.out.trimmed();
        if (built.exitCode != 0 || !QFile::exists(s_deb)) {
            s_failure = QStringLiteral("scripts/package failed:\n") + built.err + built.out;
            return;
        }
        // Extraction with -x needs no root rights and runs none of the package's maintainer
        // scripts, so the tests see just the files as packed.
        const Outcome unpacked =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, root()});
        if (unpacked.exitCode != 0)
            s_failure = QStringLiteral("dpkg-deb -x failed: ") + unpacked.err;
    }
    // Deleting the temporary directory also removes the built package and the unpacked tree.
    static void TearDownTestSuite() {
        delete s_work;
        s_work = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the tests can rely on s_deb and
    // the unpacked tree.
    void SetUp() override { ASSERT_TRUE(s_failure.isEmpty()) << s_failure.toStdString(); }

    // Dereferences s_work, so it may be called only between the suite's set-up and tear-down.
    static QString root() { return s_work->filePath(QStringLiteral("root")); }
    static QString program() { return root() + QStringLiteral("/usr/bin/vexalon"); }

    // Static because googletest makes a new Package object for each test, while the build has to
    // be shared by them.
    static inline QTemporaryDir* s_work = nullptr;
    static inline QString s_deb;
    static inline QString s_failure;
};

TEST_F(Package, CommandLineAnswersWithoutAWindow) {
    // No display is given: a program that tried to open its window would fail.
    const struct {
        QStringList arguments;
        int exitCode;
        // An expected out that ends in a newline must equal the whole output; otherwise it only
        // has to occur in it. The err text is compared only for rows with a non-zero exit code,
        // where standard output must be empty as well.
        QString out, err;
    } cases[] = {
        {{QStringLiteral("--version")}, 0, QStringLiteral("Vexalon " VX_VERSION "\n"), {}},
        {{QStringLiteral("--help")}, 0, QStringLiteral("--version"), {}},
        {{QStringLiteral("--help-all")}, 0, QStringLiteral("-geometry <geometry>"), {}},
        // Qt's own options, and its X11 plugin's, are not unknown ones; their values are not
        // arguments.
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")},
         0,
         QStringLiteral("Vexalon " VX_VERSION "\n"),
         {}},
        {{QStringLiteral("-geometry"), QStringLiteral("640x480+0+0"), QStringLiteral("-name"),
          QStringLiteral("vx"), QStringLiteral("-sync"), QStringLiteral("-nograb"),
          QStringLiteral("--version")},
         0,
         QStringLiteral("Vexalon " VX_VERSION "\n"),
         {}},
        {{QStringLiteral("--frobnicate")},
         2,
         {},
         QStringLiteral("Unknown option 'frobnicate'.\nTry '")},
        {{QStringLiteral("--version=3")},
         2,
         {},
         QStringLiteral("Unexpected value after '--version'.")},
        {{QStringLiteral("foo")}, 2, {}, QStringLiteral("Unexpected argument 'foo'.\nTry '")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // DISPLAY is unset even for the row with "-platform xcb", so that row passes only if the
        // version is printed before a connection to an X server is needed.
        const Outcome result = runCommand(program(), c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        if (c.exitCode == 0)
            EXPECT_TRUE(c.out.endsWith(u'\n') ? result.out == c.out : result.out.contains(c.out))
                << result.out.toStdString();
        else
            EXPECT_TRUE(result.out.isEmpty() && result.err.contains(c.err))
                << result.err.toStdString();
    }
}

TEST_F(Package, InstalledProgramOpensItsTitledWindow) {
    vx::test::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();
    QProcess process;
    // runCommand would wait for the program to end, but here it must stay open while its window is
    // examined. LD_LIBRARY_PATH is dropped so that it cannot stand in for a broken run path.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    for (const auto& [name, value] : server.clientEnvironment())
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program(), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    vx::test::XDisplay display(server.display());
    ASSERT_NE(display.handle, nullptr);
    const std::optional<Window> window =
        display.waitForWindowTitled(QStringLiteral("Vexalon"), process);
    ASSERT_TRUE(window.has_value()) << "the installed program (its library found through the run "
                                       "path) shows no window titled Vexalon";
    // The screens load from the installed QML module: the page background is drawn.
    const QColor background(0x0B, 0x15, 0x28);
    const QImage shot = display.waitForCornerColor(*window, background);
    ASSERT_FALSE(shot.isNull());
    // Samples four pixels in from the left and four up from the bottom: in a shot 600 high, that
    // is x 4, y 596. The null check above has to come first, since a null image has no pixels to
    // read.
    EXPECT_EQ(QColor(shot.pixel(4, shot.height() - 4)), background)
        << "the installed program draws its page";
    // On Linux this sends SIGTERM. The test asks only that the program ends within 15 seconds, not
    // for a particular exit code.
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(15000));
}

TEST_F(Package, DesktopEntryMetainfoAndIconsAreValidAndPointIntoThePackage) {
    const QString entry = root() + QStringLiteral("/usr/share/applications/%1.desktop").arg(kAppId);
    const Outcome desktop = runCommand(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.out.toStdString() << desktop.err.toStdString();
    // With --no-net the result does not depend on whether the links in the metainfo can be
    // reached.
    const Outcome metainfo =
        runCommand(QStringLiteral("appstreamcli"),
                   {QStringLiteral("validate"), QStringLiteral("--no-net"),
                    root() + QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(kAppId)});
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.out.toStdString() << metainfo.err.toStdString();

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Returns the rest of the first line that starts with the key and an equals sign, or an empty
    // string if there is none. "Name" therefore matches neither "GenericName=" nor "Name[de]=".
    const auto value = [&](const QString& key) {
        const auto match = QRegularExpression(QStringLiteral("^%1=(.*)$").arg(key),
                                              QRegularExpression::MultilineOption)
                               .match(text);
        return match.captured(1);
    };
    EXPECT_EQ(value(QStringLiteral("Name")), QStringLiteral("Vexalon"));
    EXPECT_EQ(value(QStringLiteral("Categories")), QStringLiteral("Network;Utility;"));
    // The entry gives a theme icon name without path or suffix, so it has to equal the base name
    // of the PNG files checked below.
    EXPECT_EQ(value(QStringLiteral("Icon")), kAppId);
    // Started through the search path, so an installed tree under another prefix starts too.
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/usr/bin/") + value(QStringLiteral("Exec")))
                    .isExecutable())
        << "Exec names a program the package does not hold: "
        << value(QStringLiteral("Exec")).toStdString();

    // For 16 the path holds hicolor/16x16/apps. A missing or unreadable file gives a null image of
    // size 0x0, so this one comparison covers presence and dimensions.
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QImage icon(
            root() +
            QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
        EXPECT_EQ(icon.size(), QSize(size, size)) << "hicolor icon " << size;
    }
}

// The packages whose files the screens' QML imports load, found independently
// of the package build: the direct imports of app/**/*.qml, each module's
// qmldir in Qt's import folder, and the Debian package that installs it.
QSet<QString> packagesOfScreenImports(QString& problems) {
    // The name must start with a letter, which leaves out quoted directory imports, and it ends at
    // the first space: "import QtQuick.Controls 2.15 as C" yields "QtQuick.Controls".
    const QRegularExpression import(QStringLiteral(R"(^\s*import\s+([A-Za-z][\w.]*))"),
                                    QRegularExpression::MultilineOption);
    QSet<QString> uris;
    QDirIterator files(kSourceDir + QStringLiteral("/app"), {QStringLiteral("*.qml")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (auto it = import.globalMatch(QString::fromUtf8(file.readAll())); it.hasNext();)
            uris.insert(it.next().captured(1));
    }
    // The app's own modules, inside its library.
    uris.removeIf([](const QString& uri) {
        // The dot in the prefix keeps a module whose name merely begins with the same letters from
        // being dropped.
        return uri == QStringLiteral("Vexalon") || uri.startsWith(QStringLiteral("Vexalon."));
    });
    QSet<QString> packages;
    for (const QString& uri : std::as_const(uris)) {
        // Each dot becomes a directory level, so QtQuick.Controls is looked up as
        // QtQuick/Controls/qmldir. The copy is needed because replace() changes the string it is
        // called on.
        const QString qmldir = QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + u'/' +
                               QString(uri).replace(u'.', u'/') + QStringLiteral("/qmldir");
        // The answer has the form "name:amd64: /path", or a comma-separated list of owners before
        // the path. Cutting at the first colon and then at the first comma leaves the first
        // package name.
        const Outcome owner =
            runCommand(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), qmldir});
        if (owner.exitCode != 0)
            problems += QStringLiteral("no package installs %1 (import %2)\n").arg(qmldir, uri);
        else
            packages.insert(owner.out.section(u':', 0, 0).section(u',', 0, 0).trimmed());
    }
    // Without this, an empty set would leave the caller nothing to compare and its test would pass
    // without checking a module.
    if (uris.isEmpty())
        problems += QStringLiteral("no QML imports found under app/\n");
    return packages;
}

TEST_F(Package, DependsOnTheSharedLibrariesAndEveryQmlModuleTheScreensImport) {
    const Outcome field = runCommand(QStringLiteral("dpkg-deb"),
                                     {QStringLiteral("-f"), s_deb, QStringLiteral("Depends")});
    ASSERT_EQ(field.exitCode, 0) << field.err.toStdString();
    // Versions are cut off, so "libc6 (>= 2.34)" is stored as "libc6". Of alternatives such as "a
    // | b", only the first is kept.
    QSet<QString> depends;
    for (const QString& item : field.out.split(u',', Qt::SkipEmptyParts))
        depends.insert(item.trimmed().section(u' ', 0, 0));
    // Found by dpkg-shlibdeps from the program and its private library, and
    // xdg-utils for the xdg-open the program starts itself.
    for (const char* package : {"libc6", "libqt6quick6", "libqt6widgets6", "xdg-utils"})
        EXPECT_TRUE(depends.contains(QString::fromLatin1(package)))
            << package << " in " << field.out.toStdString();

    QString problems;
    const QSet<QString> needed = packagesOfScreenImports(problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.toStdString();
    // Only direct dependencies count: a module package that arrives through another package is
    // still reported as missing.
    for (const QString& package : needed)
        EXPECT_TRUE(depends.contains(package))
            << package.toStdString() << " missing from " << field.out.toStdString();
}

TEST_F(Package, LintianFindsNoErrorOrWarning) {
    // A warning counts too: a missing manual page, for one, is only a warning.
    const Outcome lint = runCommand(
        QStringLiteral("lintian"),
        {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), s_deb}, {}, 300000);
    // A lintian that is not installed or runs past five minutes gives -1 and fails here too, with
    // both messages empty.
    EXPECT_EQ(lint.exitCode, 0) << lint.out.toStdString() << lint.err.toStdString();
}

} // namespace
