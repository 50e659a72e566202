// The Debian package, built by scripts/package and unpacked into a private root:
// the program runs from there, opens its window, and the package says what it needs.
#include "qt_printers.h"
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

// An unset variable gives an empty string, and the paths built from it then start at the file
// system's root, for example /scripts/package.
const QString kSourceDir = qEnvironmentVariable("VX_SOURCE_DIR");
const QString kAppId = QStringLiteral(VX_APP_ID);

// The default of -1 cannot be mistaken for a normal exit, whose code lies between 0 and 255. It
// stands for a command that did not start, ran out of time or crashed, so comparing exitCode with
// 0 covers those cases too.
struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// Runs a command to its end; no display and no platform choice in its
// environment unless given, so a program that opens a window fails.
Outcome runCommand(const QString& program, const QStringList& arguments,
                   const QStringList& environment = {}, int timeoutMs = 60000) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LD_LIBRARY_PATH goes as well because the loader searches it before a binary's RUNPATH: with
    // it set, the program could find its library even if the package's run path were wrong.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_LIBRARY_PATH"})
        env.remove(QString::fromLatin1(name));
    // Entries are applied after the removals, so a caller can put back a variable removed above.
    // Each is split at its first equals sign: "A=b=c" sets A to "b=c".
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // False means either that the time ran out or that the command never started. The second wait
    // lets a killed process really end before the QProcess is destroyed. Output read so far is
    // dropped, so the caller sees -1 and two empty texts.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // After a crash exitCode() has no meaning, so -1 replaces it; the output is still returned for
    // the failure message.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Builds the package once for every test here and unpacks it.
class Package : public testing::Test {
  protected:
    // GoogleTest calls this once before the first test of the suite. Problems are kept in
    // s_failure instead of being asserted here, and SetUp then reports them in each test. The
    // steps depend on each other: the build yields s_deb, which both unpacking steps read.
    static void SetUpTestSuite() {
        s_work = new QTemporaryDir();
        // The script gets the output folder as its one argument. The limit of 1500000 ms is 25
        // minutes, since this is a whole build and not a quick command.
        const Outcome built = runCommand(kSourceDir + QStringLiteral("/scripts/package"),
                                         {s_work->filePath(QStringLiteral("out"))}, {}, 1500000);
        // The script's whole standard output, trimmed, is taken as the path of the built package.
        // Any further line printed there would make it a path that does not exist, which the next
        // check reports as a failed build.
        s_deb = built.out.trimmed();
        // An exit code of 0 is not enough: empty output gives an empty path, and QFile::exists is
        // false for that. Returning here leaves root() and control() without content, which is
        // harmless because SetUp stops each test before its body.
        if (built.exitCode != 0 || !QFile::exists(s_deb)) {
            s_failure = QStringLiteral("scripts/package failed:\n") + built.err + built.out;
            return;
        }
        // This unpacks only the file tree, without running any maintainer script, so nothing on
        // the machine itself is installed or changed.
        const Outcome unpacked =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, root()});
        if (unpacked.exitCode != 0)
            s_failure = QStringLiteral("dpkg-deb -x failed: ") + unpacked.err;
        // The control data, with the postinst script that the sysctl test runs, goes into a folder
        // beside the file tree. A failure is appended, so it does not overwrite one from the step
        // before.
        const Outcome extracted =
            runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), s_deb, control()});
        if (extracted.exitCode != 0)
            s_failure += QStringLiteral("dpkg-deb -e failed: ") + extracted.err;
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes its folder from disk, with the built package and
        // both unpacked trees in it.
        delete s_work;
        s_work = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests may rely on
    // s_deb, root() and control() being filled.
    void SetUp() override { ASSERT_TRUE(s_failure.isEmpty()) << s_failure.toStdString(); }

    // These three helpers only compose paths from s_work and create nothing. They may be called
    // only between SetUpTestSuite and TearDownTestSuite, while s_work is not null.
    static QString root() { return s_work->filePath(QStringLiteral("root")); }
    static QString program() { return root() + QStringLiteral("/usr/bin/vexalon"); }
    static QString control() { return s_work->filePath(QStringLiteral("control")); }

    // Static because GoogleTest makes a new fixture object for each test, while the one build has
    // to be shared by all of them.
    static inline QTemporaryDir* s_work = nullptr;
    static inline QString s_deb;
    static inline QString s_failure;
};

// Each row is one run of the unpacked program. Rows with exit code 0 are judged by standard
// output, rows with exit code 2 by standard error.
TEST_F(Package, CommandLineAnswersWithoutAWindow) {
    // No display is given: a program that tried to open its window would fail.
    const struct {
        // For exit code 0, out is compared and err is unused; for any other code err is the text
        // to find, and out stays empty.
        QStringList arguments;
        int exitCode;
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
        const Outcome result = runCommand(program(), c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        // An expected text that ends in a newline is the complete output, as for --version. One
        // without it, such as "--version" in the help, only has to occur somewhere. A refused
        // command line must print nothing to standard output, so that a script reading it gets no
        // stray text.
        if (c.exitCode == 0)
            EXPECT_TRUE(c.out.endsWith(u'\n') ? result.out == c.out : result.out.contains(c.out))
                << result.out.toStdString();
        else
            EXPECT_TRUE(result.out.isEmpty() && result.err.contains(c.err))
                << result.err.toStdString();
    }
}

// Runs the unpacked program on an X server of its own and checks two things in turn: that a window
// with the right title appears, and that the page inside it is painted.
TEST_F(Package, InstalledProgramOpensItsTitledWindow) {
    vx::test::Xvfb server;
    // A machine where the virtual X server does not start skips this test instead of failing it,
    // since that says nothing about the package.
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // As in runCommand, the library has to be found through the program's run path and not through
    // the caller's environment. The server's variables are inserted afterwards and replace any of
    // the same name.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    for (const auto& [name, value] : server.clientEnvironment())
        env.insert(name, value);
    process.setProcessEnvironment(env);
    // The program's own messages go straight to the test's output, where QML loading errors can be
    // read next to a failure.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program(), {});
    ASSERT_TRUE(process.waitForStarted(10000));
    vx::test::XDisplay display(server.display());
    ASSERT_NE(display.handle, nullptr);
    // The process is started but its window comes some time later, so this has to wait; the
    // optional is empty if no such window was found.
    const std::optional<Window> window =
        display.waitForWindowTitled(QStringLiteral("Vexalon"), process);
    ASSERT_TRUE(window.has_value()) << "the installed program (its library found through the run "
                                       "path) shows no window titled Vexalon";
    // The screens load from the installed QML module: the page background is drawn.
    const QColor background(0x0B, 0x15, 0x28);
    const QImage shot = display.waitForCornerColor(*window, background);
    ASSERT_FALSE(shot.isNull());
    // The sample lies 4 pixels in from the left and bottom edges: in an image 480 high it is row
    // 476. The null check before it is needed because a null image has no pixel to read.
    EXPECT_EQ(QColor(shot.pixel(4, shot.height() - 4)), background)
        << "the installed program draws its page";
    // terminate() asks the program to end with SIGTERM. Only its ending within 15 seconds is
    // checked here, not its exit code.
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(15000));
}

// The two validators judge the form of the files. The checks after them compare the content with
// the package: the names, the program started and the icons have to be the ones it holds.
TEST_F(Package, DesktopEntryMetainfoAndIconsAreValidAndPointIntoThePackage) {
    const QString entry = root() + QStringLiteral("/usr/share/applications/%1.desktop").arg(kAppId);
    const Outcome desktop = runCommand(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.out.toStdString() << desktop.err.toStdString();
    // With --no-net the validator does not look up the links in the file, so the result does not
    // depend on a network connection.
    const Outcome metainfo =
        runCommand(QStringLiteral("appstreamcli"),
                   {QStringLiteral("validate"), QStringLiteral("--no-net"),
                    root() + QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(kAppId)});
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.out.toStdString() << metainfo.err.toStdString();

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Returns the text after "key=" on the first line that starts so, or an empty string if there
    // is none. "Name" does not match a translated "Name[de]=" line, because the equals sign must
    // follow directly. The key goes into the pattern unescaped, so it must hold no special
    // characters.
    const auto value = [&](const QString& key) {
        const auto match = QRegularExpression(QStringLiteral("^%1=(.*)$").arg(key),
                                              QRegularExpression::MultilineOption)
                               .match(text);
        return match.captured(1);
    };
    EXPECT_EQ(value(QStringLiteral("Name")), QStringLiteral("Vexalon"));
    EXPECT_EQ(value(QStringLiteral("Categories")), QStringLiteral("Network;Utility;"));
    // The icon is given by name and not by path; the same name is the file name of the PNG files
    // checked below, which is how an icon theme finds them.
    EXPECT_EQ(value(QStringLiteral("Icon")), kAppId);
    // Started through the search path, so an installed tree under another prefix starts too.
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/usr/bin/") + value(QStringLiteral("Exec")))
                    .isExecutable())
        << "Exec names a program the package does not hold: "
        << value(QStringLiteral("Exec")).toStdString();

    // The first arg() fills both places marked %1: size 16 gives 16x16/apps. A missing or
    // unreadable file loads as a null image of size 0 by 0, so it fails the size comparison
    // without a separate check.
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
    // Captures the module name and leaves out any version: "import QtQuick.Controls 2.15" gives
    // "QtQuick.Controls". An import of a folder or script starts with a quote instead of a letter,
    // so it does not match.
    const QRegularExpression import(QStringLiteral(R"(^\s*import\s+([A-Za-z][\w.]*))"),
                                    QRegularExpression::MultilineOption);
    // A set, because many screens import the same modules and each module costs one dpkg-query run
    // below.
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
        // The dot in the prefix matters: "Vexalon.Pages" is dropped, while a module called
        // "VexalonOther" would still be looked up.
        return uri == QStringLiteral("Vexalon") || uri.startsWith(QStringLiteral("Vexalon."));
    });
    QSet<QString> packages;
    for (const QString& uri : std::as_const(uris)) {
        // Dots become folders, so QtQuick.Controls leads to QtQuick/Controls/qmldir under Qt's
        // import folder. The name is copied first because replace() changes the string it is
        // called on.
        const QString qmldir = QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + u'/' +
                               QString(uri).replace(u'.', u'/') + QStringLiteral("/qmldir");
        // Asks the package database of the machine running the test which package owns the file,
        // so the modules have to be installed there from packages.
        const Outcome owner =
            runCommand(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), qmldir});
        // The answer has the form "package:architecture: path", or "first, second: path" for
        // several owners. Cutting at the first colon and then at the first comma leaves one plain
        // package name, as it appears in a Depends field.
        if (owner.exitCode != 0)
            problems += QStringLiteral("no package installs %1 (import %2)\n").arg(qmldir, uri);
        else
            packages.insert(owner.out.section(u':', 0, 0).section(u',', 0, 0).trimmed());
    }
    // Without this, a wrong source folder would give an empty set of packages, and the caller's
    // loop over it would pass without checking anything.
    if (uris.isEmpty())
        problems += QStringLiteral("no QML imports found under app/\n");
    return packages;
}

// Compares the package's Depends field with two lists: a few packages named here, and those worked
// out afresh from the QML sources. A new import in a screen therefore fails this test until the
// package depends on its module.
TEST_F(Package, DependsOnTheSharedLibrariesAndEveryQmlModuleTheScreensImport) {
    const Outcome field = runCommand(QStringLiteral("dpkg-deb"),
                                     {QStringLiteral("-f"), s_deb, QStringLiteral("Depends")});
    ASSERT_EQ(field.exitCode, 0) << field.err.toStdString();
    QSet<QString> depends;
    // Only the name is kept: " libc6 (>= 2)" becomes "libc6". Trimming comes first, because the
    // blank after a comma would otherwise make the first section empty. Of alternatives written "a
    // | b" only "a" is kept.
    for (const QString& item : field.out.split(u',', Qt::SkipEmptyParts))
        depends.insert(item.trimmed().section(u' ', 0, 0));
    // Found by dpkg-shlibdeps from the program and its private library, and
    // xdg-utils for the xdg-open the program starts itself.
    for (const char* package : {"libc6", "libqt6quick6", "libqt6widgets6", "xdg-utils"})
        EXPECT_TRUE(depends.contains(QString::fromLatin1(package)))
            << package << " in " << field.out.toStdString();

    // Filled by the call below with the imports it could not assign to a package. It is checked on
    // its own because those imports are absent from the returned set.
    QString problems;
    const QSet<QString> needed = packagesOfScreenImports(problems);
    EXPECT_TRUE(problems.isEmpty()) << problems.toStdString();
    for (const QString& package : needed)
        EXPECT_TRUE(depends.contains(package))
            << package.toStdString() << " missing from " << field.out.toStdString();
}

TEST_F(Package, LintianFindsNoErrorOrWarning) {
    // A warning counts too: a missing manual page, for one, is only a warning. The
    // hardening tags are only informational, so they are looked for by name.
    const Outcome lint = runCommand(QStringLiteral("lintian"),
                                    {QStringLiteral("--fail-on"), QStringLiteral("error,warning"),
                                     QStringLiteral("--display-info"), s_deb},
                                    {}, 300000);
    // The --fail-on option turns findings of the two levels into a non-zero exit code; the time
    // limit of 300000 ms allows lintian five minutes.
    EXPECT_EQ(lint.exitCode, 0) << lint.out.toStdString() << lint.err.toStdString();
    // Informational tags do not affect the exit code, so their text is searched, and
    // --display-info is what makes lintian print them. The leading blank ties the match to the
    // start of a tag.
    EXPECT_FALSE(lint.out.contains(QStringLiteral(" hardening-"))) << lint.out.toStdString();
}

// Runs one step of the package's sysctl handling in a network namespace of its
// own, which starts at the kernel's "1 0", and a mount namespace where every
// folder that sysctl --system and systemd-sysctl read holds only the given
// files: the package's drop-in and, in pairs, a path and its text ("@null" makes
// it a link to /dev/null). The step is "boot" (procps applies every file, as at
// boot), "install" (the package's postinst) or "install-read-only" (postinst
// where /proc/sys cannot be written). Prints "before=", "status=", "after=" and
// "socket=" lines.
const char* const kSysctlStep = R"sh(
set -eu
root=$1 control=$2 step=$3
shift 3
range() { tr -s '\t' ' ' < /proc/sys/net/ipv4/ping_group_range; }
echo "before=$(range)"
for folder in /etc/sysctl.d /usr/lib/sysctl.d /usr/local/lib /run; do
  mount -t tmpfs vx-sysctl "$folder"
done
mkdir -p /run/sysctl.d /usr/local/lib/sysctl.d
conf=$(mktemp)
mount --bind "$conf" /etc/sysctl.conf
cp "$root/usr/lib/sysctl.d/00-vexalon-ping.conf" /usr/lib/sysctl.d/
while [ $# -ge 2 ]; do
  if [ "$2" = @null ]; then ln -s /dev/null "$1"; else printf '%s\n' "$2" > "$1"; fi
  shift 2
done
case $step in
boot)
  # sysctl --system writes every key it reads: only with nothing but these
  # files before it (the range lives in this network namespace alone).
  sysctl --system --dry-run 2>&1 | sed -n 's/^\* Applying \(.*\) \.\.\.$/\1/p' |
    while read -r file; do
      case $file in
        /etc/sysctl.conf|/etc/sysctl.d/*|/run/sysctl.d/*|/usr/local/lib/sysctl.d/*|/usr/lib/sysctl.d/*|/lib/sysctl.d/*) ;;
        *) echo "unexpected file $file"; exit 3 ;;
      esac
    done
  status=0; sysctl -q --system >/dev/null 2>&1 || status=$? ;;
install-read-only)
  mount --bind /proc/sys /proc/sys
  mount -o remount,bind,ro /proc/sys
  status=0; sh "$control/postinst" configure || status=$? ;;
*)
  status=0; sh "$control/postinst" configure || status=$? ;;
esac
echo "status=$status"
echo "after=$(range)"
if python3 -c 'import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_ICMP).close()' 2>/dev/null
then echo socket=open; else echo socket=refused; fi
)sh";

// Reads one "key=value" line of the script's output, the first if there are several. A missing
// line gives "(none)", which equals no expected value, so a script that stopped early fails the
// comparison instead of passing as empty.
QString sysctlLine(const QString& out, const QString& key) {
    const auto match = QRegularExpression(QStringLiteral("^%1=(.*)$").arg(key),
                                          QRegularExpression::MultilineOption)
                           .match(out);
    return match.hasMatch() ? match.captured(1).trimmed() : QStringLiteral("(none)");
}

// Each row is run twice, once as a boot and once as an installation, each time in new namespaces,
// so neither run sees the other's range and the machine's own setting is not touched.
TEST_F(Package, SysctlDropInOpensPingSocketsUnlessTheAdministratorSetsTheRange) {
    // A trial run of "true" shows whether such namespaces can be made at all. A missing unshare
    // command gives -1 and skips the test in the same way.
    if (runCommand(QStringLiteral("unshare"),
                   {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("true")})
            .exitCode != 0)
        GTEST_SKIP() << "cannot create network and mount namespaces here (needs root)";
    QFile dropIn(root() + QStringLiteral("/usr/lib/sysctl.d/00-vexalon-ping.conf"));
    ASSERT_TRUE(dropIn.open(QIODevice::ReadOnly)) << "the package holds no sysctl drop-in";
    // The newlines on both sides make this a whole line of the file, so a commented-out setting or
    // a longer number does not satisfy it.
    EXPECT_TRUE(QString::fromUtf8(dropIn.readAll())
                    .contains(QStringLiteral("\nnet.ipv4.ping_group_range = 0 2147483647\n")));
    const QFileInfo postinst(control() + QStringLiteral("/postinst"));
    // An executable file is required, although the steps below run it through sh, because dpkg
    // starts the script directly.
    ASSERT_TRUE(postinst.isExecutable()) << "the package has no executable postinst";

    // The two numbers are the lowest and highest group that may open ping sockets. "0 2147483647"
    // lets in every group, while "1 0" has its low end above its high end and so lets in none.
    const QString open = QStringLiteral("0 2147483647");
    const QString closed = QStringLiteral("1 0");
    // The two results differ where an administrator's setting wins: at boot the range becomes
    // theirs, while postinst leaves the running value alone, still "1 0". Files apply in order of
    // name and the last one wins: 10-early.conf comes after 00-vexalon-ping.conf and beats it, but
    // 00-early.conf comes before it ("e" before "v") and loses.
    const struct {
        const char* name;
        QStringList files;
        QString atBoot;    // what the boot-time order of the files gives
        QString installed; // what installing the package leaves
    } cases[] = {
        {"no other setting", {}, open, open},
        {"an administrator's file that sorts later",
         {QStringLiteral("/etc/sysctl.d/60-ping.conf"),
          QStringLiteral("net.ipv4.ping_group_range = 100 200")},
         QStringLiteral("100 200"),
         closed},
        {"an administrator's file of the same name",
         {QStringLiteral("/etc/sysctl.d/00-vexalon-ping.conf"),
          QStringLiteral("net.ipv4.ping_group_range=300 400")},
         QStringLiteral("300 400"),
         closed},
        {"/etc/sysctl.conf, written with slashes",
         {QStringLiteral("/etc/sysctl.conf"), QStringLiteral("  net/ipv4/ping_group_range = 5 6")},
         QStringLiteral("5 6"),
         closed},
        {"a local file whose failure is ignored",
         {QStringLiteral("/usr/local/lib/sysctl.d/80-local.conf"),
          QStringLiteral("-net.ipv4.ping_group_range = 9 9")},
         QStringLiteral("9 9"),
         closed},
        {"the drop-in turned off",
         {QStringLiteral("/etc/sysctl.d/00-vexalon-ping.conf"), QStringLiteral("@null")},
         closed,
         closed},
        {"an administrator's file with a low number",
         {QStringLiteral("/etc/sysctl.d/10-early.conf"),
          QStringLiteral("net.ipv4.ping_group_range = 7 8")},
         QStringLiteral("7 8"),
         closed},
        {"an administrator's file that sorts before the drop-in",
         {QStringLiteral("/etc/sysctl.d/00-early.conf"),
          QStringLiteral("net.ipv4.ping_group_range = 7 8")},
         open,
         open},
        {"only comments and other keys name it",
         {QStringLiteral("/run/sysctl.d/70-note.conf"),
          QStringLiteral("# net.ipv4.ping_group_range = 1 0\n; net.ipv4.ping_group_range = 1 0\n"
                         "net.ipv4.ip_forward = 0")},
         open,
         open},
    };
    // The word "sh" after the script becomes $0, so root(), control() and the step's name arrive
    // as $1, $2 and $3. The path and text pairs follow them, and the script's loop takes two at a
    // time. The "--" keeps unshare from reading the rest as its own options.
    const auto step = [&](const QString& name, const QStringList& files) {
        QStringList arguments{QStringLiteral("--net"),
                              QStringLiteral("--mount"),
                              QStringLiteral("--"),
                              QStringLiteral("sh"),
                              QStringLiteral("-c"),
                              QString::fromUtf8(kSysctlStep),
                              QStringLiteral("sh"),
                              root(),
                              control(),
                              name};
        return runCommand(QStringLiteral("unshare"), arguments + files);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome boot = step(QStringLiteral("boot"), c.files);
        // Fatal, because the later comparisons mean something only if the namespace really started
        // with the closed range.
        ASSERT_EQ(sysctlLine(boot.out, QStringLiteral("before")), closed)
            << boot.out.toStdString() << boot.err.toStdString();
        // If sysctl names a file outside the prepared folders, the script exits before writing its
        // "after=" line; sysctlLine then gives "(none)" and this comparison fails.
        EXPECT_EQ(sysctlLine(boot.out, QStringLiteral("after")), c.atBoot)
            << boot.out.toStdString() << boot.err.toStdString();

        const Outcome installed = step(QStringLiteral("install"), c.files);
        EXPECT_EQ(installed.exitCode, 0) << installed.err.toStdString();
        // The exit code checked above belongs to the whole script. The script catches the one of
        // postinst and prints it as "status=", so it needs its own check.
        EXPECT_EQ(sysctlLine(installed.out, QStringLiteral("status")), QStringLiteral("0"));
        EXPECT_EQ(sysctlLine(installed.out, QStringLiteral("after")), c.installed)
            << installed.out.toStdString() << installed.err.toStdString();
        // Root's group 0 is inside the opened range and outside the closed one.
        EXPECT_EQ(sysctlLine(installed.out, QStringLiteral("socket")),
                  c.installed == open ? QStringLiteral("open") : QStringLiteral("refused"));
    }

    // Where the key cannot be written the install still succeeds, and says why.
    const Outcome readOnly = step(QStringLiteral("install-read-only"), {});
    EXPECT_EQ(sysctlLine(readOnly.out, QStringLiteral("status")), QStringLiteral("0"))
        << readOnly.out.toStdString() << readOnly.err.toStdString();
    // The write was refused, so the range has to be the one the namespace started with.
    EXPECT_EQ(sysctlLine(readOnly.out, QStringLiteral("after")), closed);
    EXPECT_TRUE(readOnly.err.contains(QStringLiteral("man vexalon"))) << readOnly.err.toStdString();
}

// What readelf says of one ELF file, in its wide form.
QString readelf(const QString& option, const QString& file) {
    const Outcome result =
        runCommand(QStringLiteral("readelf"), {option, QStringLiteral("-W"), file});
    // A failed call gives an empty string, the same as no output. Callers that must tell a missing
    // file from a missing entry have to check for the file themselves, as the last loop of the
    // test below does.
    return result.exitCode == 0 ? result.out : QString();
}

// The folders of a file's RUNPATH (or RPATH), in order; an empty one is the
// working directory.
std::optional<QStringList> runPath(const QString& file) {
    // One pattern covers both spellings readelf prints, "Library runpath: [...]" and "Library
    // rpath: [...]", and captures what stands between the brackets.
    const auto match =
        QRegularExpression(
            QStringLiteral(R"(\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\])"))
            .match(readelf(QStringLiteral("-d"), file));
    // No entry at all gives nullopt, which differs from an empty entry: "[]" gives a list holding
    // one empty string, and "a::b" gives "a", an empty string and "b".
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).split(u':');
}

// Checks the unpacked program and its library for hardening that shows in their ELF headers and
// symbols, and then the run paths, including those of the binaries in the build tree.
TEST_F(Package, BinariesAreHardenedAndLoadLibrariesOnlyFromNamedFolders) {
    QString library;
    // Searched for below /usr/lib because the folder in between depends on the processor
    // architecture.
    QDirIterator found(root() + QStringLiteral("/usr/lib"), {QStringLiteral("libApp.so")},
                       QDir::Files, QDirIterator::Subdirectories);
    if (found.hasNext())
        library = found.next();
    ASSERT_FALSE(library.isEmpty()) << "the package holds no libApp.so";
    // Cuts off the unpack folder and the four characters of "/usr", so that root()/usr/lib/x
    // becomes "/lib/x". This form can be appended to "$ORIGIN/.." when the run path is compared.
    const QString multiarchLib = QFileInfo(library).dir().absolutePath().mid(root().size() + 4);

    // libc functions that FORTIFY guards with a checking variant when it can.
    const QRegularExpression fortifiable(
        QStringLiteral(
            R"(\sUND\s+(memcpy|memmove|memset|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|)"
            R"(vsnprintf|printf|fprintf|vfprintf|read|recv|recvfrom|poll|ppoll|fgets|realpath|)"
            R"(getcwd|readlink|mbstowcs|wcstombs)(@\S*)?(\s|$))"),
        QRegularExpression::MultilineOption);
    // Matches an imported symbol such as __memcpy_chk, with or without a version suffix.
    // __stack_chk_fail does not match, because its name goes on after "_chk"; the stack protector
    // alone therefore cannot pass for FORTIFY.
    const QRegularExpression checked(QStringLiteral(R"(\sUND\s+__\w+_chk(@\S*)?(\s|$))"),
                                     QRegularExpression::MultilineOption);
    for (const QString& file : {program(), library}) {
        SCOPED_TRACE(file.toStdString());
        const QString dynamic = readelf(QStringLiteral("-d"), file);
        ASSERT_FALSE(dynamic.isEmpty());
        // A linker can record immediate binding in FLAGS as BIND_NOW or in FLAGS_1 as NOW; either
        // one is enough.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral(R"(\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b)"))
                .match(dynamic)
                .hasMatch())
            << "no BIND_NOW: relocations are not all bound at load\n"
            << dynamic.toStdString();
        // This segment marks data the loader makes read-only after relocation. Together with
        // immediate binding it covers the table of function addresses too, which lazy binding
        // would have to keep writable.
        EXPECT_TRUE(readelf(QStringLiteral("-l"), file).contains(QStringLiteral("GNU_RELRO")))
            << "no read-only relocations";
        const QString symbols = readelf(QStringLiteral("--dyn-syms"), file);
        // Functions built with the stack protector call this symbol when their guard value has
        // been overwritten, so importing it shows that the option was in effect.
        EXPECT_TRUE(symbols.contains(QStringLiteral(" __stack_chk_fail")))
            << "built without the stack protector";
        // The library has no call whose buffer size the compiler sees (its lintian
        // override says so), so only the program can show FORTIFY at work.
        const auto plain = fortifiable.match(symbols);
        // Both kinds of import are asked for: a plain function from the list and a checking
        // variant.
        if (file == program()) {
            EXPECT_TRUE(plain.hasMatch() && checked.match(symbols).hasMatch())
                << "built without FORTIFY: no checking variant of any libc function";
        }
    }
    // $ORIGIN stands for the folder of the program itself. From /usr/bin, "$ORIGIN/.." is /usr,
    // and the rest leads to the library's folder. Comparing the whole list also rejects any
    // additional folder.
    EXPECT_EQ(runPath(program()), QStringList{QStringLiteral("$ORIGIN/..") + multiarchLib})
        << "the program finds its library through its own relative folder only";

    // The build tree's binaries too: an empty entry would be the working directory.
    for (const QString& file :
         {program(), library, QStringLiteral(VX_PROGRAM), QStringLiteral(VX_APP_LIBRARY)}) {
        SCOPED_TRACE(file.toStdString());
        // Needed before runPath: for a missing file readelf fails, runPath gives nullopt, and the
        // check below would be passed over in silence.
        ASSERT_TRUE(QFileInfo::exists(file));
        const std::optional<QStringList> folders = runPath(file);
        // A binary without a run path is accepted, since the loader's default folders do not
        // include the working directory.
        if (folders) {
            EXPECT_FALSE(folders->contains(QString()))
                << "an empty run path entry: " << folders->join(u':').toStdString();
        }
    }
}

} // namespace
