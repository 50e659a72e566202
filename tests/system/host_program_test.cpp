// The real program in a real window on a private X server.
#include "qt_printers.h"
#include "xvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Last: the X11 headers define macros that Qt's headers trip over.
#include "reader_session.h"

namespace {

using vx::test::requestClose;
using vx::test::windowEnvironment;

// Reads the window's expected place and size from the same JSON resource that describes it, in the
// source tree named by VX_SOURCE_DIR, so a changed description needs no change here. A file that
// cannot be opened gives a null rectangle, and so does one without the frame object, since toInt()
// turns missing values into 0. Neither equals the frame of a window with a real size, so the
// comparison in the first test then fails.
QRect describedFrame() {
    QFile file(qEnvironmentVariable("VX_SOURCE_DIR") +
               QStringLiteral("/host/desktop/resources/MainWindow.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject frame =
        QJsonDocument::fromJson(file.readAll()).object().value("frame").toObject();
    return QRect(frame.value("x").toInt(), frame.value("y").toInt(), frame.value("width").toInt(),
                 frame.value("height").toInt());
}

// The order of the locals matters: they are destroyed in reverse, so when an ASSERT returns early
// the X connection goes first, then QProcess kills a program still running, and the server it
// draws on goes last.
TEST(HostProgram, OpensItsTitledWindowKeepsTheFrameAndEndsWhenClosed) {
    vx::test::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();

    QProcess program;
    QProcessEnvironment environment = windowEnvironment(server);
    program.setProcessEnvironment(environment);
    // The program's output goes straight into the test's own log, so this test cannot read it
    // back. The tests that check output leave the channels apart.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(VX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    vx::test::XDisplay display(server.display());
    ASSERT_NE(display.handle, nullptr);
    const std::optional<Window> window =
        display.waitForWindowTitled(QStringLiteral("Vexalon"), program);
    ASSERT_TRUE(window.has_value()) << "no window titled Vexalon appeared";

    const QColor background(0x0B, 0x15, 0x28);
    // A window is mapped before its first frame is drawn, so the picture is awaited by colour and
    // not taken at once. The frame is compared after this wait, when the window has settled.
    const QImage shot = display.waitForCornerColor(*window, background);
    EXPECT_EQ(display.frameOf(*window), describedFrame());
    // Must stop the test here: a null image has no pixel to read below.
    ASSERT_FALSE(shot.isNull());
    // Samples four pixels in from the left and four up from the bottom edge: in a picture 720 high
    // that is row 716, where the last row is 719.
    EXPECT_EQ(QColor(shot.pixel(4, shot.height() - 4)), background)
        << "the page background is drawn";
    // Without VX_SCREENSHOT_DIR the picture lands in a folder relative to the working directory.
    // mkpath() succeeds when the folder is already there, and a failed save is only an EXPECT, so
    // the close below is still checked.
    const QString folder = qEnvironmentVariable("VX_SCREENSHOT_DIR", QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/home.png")));

    requestClose(display.handle, *window);
    ASSERT_TRUE(program.waitForFinished(15000)) << "closing the window must end the program";
    // Checked beside the exit code because QProcess gives a meaningful code only after a normal
    // exit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// In the child, before the program starts: every epoll_create1 fails with
// EMFILE, as it does for a process out of file descriptors. A descriptor
// limit alone cannot pick the engine's descriptor: how many Qt holds by then
// varies. Nothing else in the program uses epoll.
void refuseEpollAsOutOfDescriptors() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif
    // The two numbers that end a jump count the instructions to skip when it matches and when it
    // does not, so adding a line means recounting them. The architecture comes first, because call
    // numbers differ between architectures: a match skips one line, over the ALLOW, and anything
    // else is allowed. Then a call numbered epoll_create1 skips nothing and returns EMFILE, while
    // another number skips one line to the last ALLOW. The errno travels in the low 16 bits, which
    // SECCOMP_RET_DATA masks.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_epoll_create1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // Holds the instruction count, 7 here, and a pointer to the local array. The kernel copies the
    // filter during prctl, so the array need not outlive this function.
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it is set
    // first. An installed filter survives exec, which is how it reaches the program.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(120);
}

TEST(HostProgram, WithoutDescriptorsForItsEngineItSaysSoInOneLineAndFails) {
    vx::test::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();

    QProcess program;
    QProcessEnvironment environment = windowEnvironment(server);
    // Qt warns on standard error when it has no runtime folder.
    const QTemporaryDir runtime;
    // The test compares standard error whole, so one stray warning would fail it. The folder is
    // removed with the test's locals.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(environment);
    // Must be set before start(): QProcess runs it in the child between fork and exec, so the
    // filter binds the program and not this test.
    program.setChildProcessModifier(refuseEpollAsOutOfDescriptors);
    program.start(QStringLiteral(VX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The result is kept and asserted only after the kill below, so a program that wrongly goes on
    // is not left running when the ASSERT returns.
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "the program went on without its probe engine";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "it aborted";
    EXPECT_EQ(program.exitCode(), 1);
    // Skipping empty parts drops the empty string that split() yields after the final newline.
    // Comparing the list as a whole then fails on an extra line as well as on a wrong one.
    const QStringList lines = QString::fromUtf8(program.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(
        lines,
        QStringList{QStringLiteral(
            "Vexalon: The probe engine could not open its descriptors (Too many open files).")});
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

TEST(HostProgram, CommandLineAnswersWithoutAWindowOrAnApplicationBeforeIt) {
    // No display: a program that reached for its window would fail instead.
    const QString program = QStringLiteral(VX_PROGRAM);
    // VX_VERSION has to be a string literal, since the compiler joins it to its neighbours.
    const QString version = QStringLiteral("Vexalon " VX_VERSION "\n");
    // The program names itself by the path it was started with, so the expected usage and hint are
    // built from that same path.
    const QString usage = QStringLiteral("Usage: %1 [options]\n").arg(program);
    const QString tryHelp = QStringLiteral("Try '%1 --help'.\n").arg(program);
    // Standard output is matched by its start and by a part it contains, because help text is long
    // and partly Qt's own. Standard error is matched whole, so an empty err demands silence.
    const struct {
        QStringList arguments;
        int exitCode;
        QString outStart, outHas, err;
    } cases[] = {
        {{"--version"}, 0, version, version, {}},
        {{"-v"}, 0, version, version, {}},
        {{"--help"},
         0,
         usage,
         QStringLiteral("  -v, --version  Displays version information.\n"),
         {}},
        {{"--help-all"},
         0,
         usage,
         QStringLiteral("  --platform <name>             Window system plugin"),
         {}},
        // The application object takes the QML debugger's option out itself.
        {{"-qmljsdebugger=port:3768", "--version"}, 0, version, version, {}},
        {{"--qmljsdebugger", "port:3768", "--version"}, 0, version, version, {}},
        {{"-display", ":0", "-reverse", "--version"}, 0, version, version, {}},
        {{"--frobnicate"},
         2,
         {},
         {},
         QStringLiteral("Vexalon: Unknown option 'frobnicate'.\n") + tryHelp},
        {{"--version", "-qmljsdebugger"},
         2,
         {},
         {},
         QStringLiteral("Vexalon: Unknown option 'qmljsdebugger'.\n") + tryHelp},
        {{"-display"},
         2,
         {},
         {},
         QStringLiteral("Vexalon: Missing value after '-display'.\n") + tryHelp},
        {{"--help", "foo"},
         2,
         {},
         {},
         QStringLiteral("Vexalon: Unexpected argument 'foo'.\n") + tryHelp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(program, c.arguments);
        // Also covers a program that cannot be started, for which waitForFinished() returns false.
        ASSERT_TRUE(run.waitForFinished(60000));
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(out.startsWith(c.outStart) && out.contains(c.outHas)) << out.toStdString();
        EXPECT_EQ(err.toStdString(), c.err.toStdString());
        // The failing cases leave outStart and outHas empty, which matches whatever was printed,
        // so silence on standard output needs this check of its own.
        if (c.exitCode != 0) {
            EXPECT_EQ(out.toStdString(), std::string());
        }
    }
}

// On X11 and on Wayland, where Qt talks to the compositor itself and a
// reader reaches the window by its actions, not by its place.
class HostProgramOn : public testing::TestWithParam<vx::test::Desktop> {};

TEST_P(HostProgramOn, ShowsItsControlsToAssistiveTechnologyAndTakesTheirPress) {
    vx::test::ReaderSession session(QSize(1280, 720), {}, GetParam());
    // Asked before the assertion below, because failure() has text in this case too: a machine
    // without the display skips the test, while other failures to start fail it.
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();

    // The window's controls, as a screen reader finds them. The tree is read
    // until the subnet found in this test's namespace is shown, so the press
    // below meets a settled page.
    const QString detected = QStringLiteral("Detected subnet: 10.213.0.0/16");
    const vx::test::AccessibleTree tree = session.waitForTree(
        [&](const auto& nodes) { return vx::test::findNode(nodes, {}, detected) != nullptr; });
    // Guards the indexing of the first three nodes below.
    ASSERT_GE(tree.size(), 3) << "the program exposes no window:\n" << describe(tree).toStdString();
    EXPECT_EQ(tree[0].role, QStringLiteral("application"));
    EXPECT_EQ(tree[1].role, QStringLiteral("frame"));
    EXPECT_EQ(tree[1].name, QStringLiteral("Vexalon"));
    // The tree is a flat list in which depth gives the nesting, so a third node at depth 2, right
    // after the frame, is the frame's child.
    EXPECT_EQ(tree[2].depth, 2) << "the frame has children";
    const auto* scan = findNode(tree, QStringLiteral("push button"), QStringLiteral("Scan subnet"));
    ASSERT_NE(scan, nullptr) << describe(tree).toStdString();
    EXPECT_TRUE(scan->actions.contains(QStringLiteral("Press")));
    EXPECT_TRUE(scan->has("showing"));
    const auto* field =
        findNode(tree, QStringLiteral("text"), QStringLiteral("IPv4 subnet / CIDR"));
    ASSERT_NE(field, nullptr) << describe(tree).toStdString();
    EXPECT_EQ(field->text, QStringLiteral("10.213.0.0/16"));
    EXPECT_NE(findNode(tree, {}, detected), nullptr) << describe(tree).toStdString();
    // Read as UTF-8 for the middle dot in the last heading, whose count is 0 because no sweep has
    // run yet.
    for (const char* heading :
         {"Your network", "Ping a Host", "Discover your subnet", "Responding devices  ·  0"})
        EXPECT_NE(findNode(tree, QStringLiteral("heading"), QString::fromUtf8(heading)), nullptr)
            << heading << " is announced as a heading\n"
            << describe(tree).toStdString();

    // Pressed through the accessibility action, Scan subnet reads the field:
    // a /16 is refused under it, and no sweep starts.
    ASSERT_TRUE(session.press(QStringLiteral("Scan subnet")))
        << "no control named Scan subnet takes a press";
    // A /22 has 1,024 addresses, less the network and broadcast ones: 1,022 hosts. The /16 in the
    // field has 65,534.
    const QString refused =
        QStringLiteral("Use valid IPv4 octets and a prefix from /22 to /32 (up to 1,022 hosts).");
    const vx::test::AccessibleTree after = session.waitForTree(
        [&](const auto& nodes) { return vx::test::findNode(nodes, {}, refused) != nullptr; });
    // Looked for again because the wait hands back a tree that may lack the text, and this way the
    // failure prints it.
    EXPECT_NE(findNode(after, {}, refused), nullptr) << "the press had no effect:\n"
                                                     << describe(after).toStdString();
    // Cancel is expected in the tree even while hidden, so a missing button fails here as well as
    // a showing one.
    const auto* cancel = findNode(after, QStringLiteral("push button"), QStringLiteral("Cancel"));
    EXPECT_TRUE(cancel && !cancel->has("showing")) << "a refused subnet starts no sweep";

    ASSERT_TRUE(session.close()) << "closing the window must end the program with exit code 0";
    // Served to a screen reader, the program still writes nothing.
    EXPECT_EQ(session.program().readAllStandardOutput(), QByteArray());
    // Read after the close, so messages written while shutting down count too.
    EXPECT_EQ(session.program().readAllStandardError(), QByteArray());
}

// The names become part of the test names, so gtest needs them unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Desktops, HostProgramOn,
                         testing::Values(vx::test::Desktop::X11, vx::test::Desktop::Wayland),
                         [](const auto& info) { return vx::test::desktopName(info.param); });

TEST(HostProgram, ClosedDuringASweepItEndsCleanlyWithNothingLeaked) {
    // Fails while the answers the app waits for on its channels outlive the
    // messenger: their waiting tasks are never ended, and LeakSanitizer
    // reports them at exit.
    QProcessEnvironment leakChecked;
    // Only a build with AddressSanitizer reads this. In other builds the test still checks that a
    // close during a sweep ends normally.
    leakChecked.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=1:abort_on_error=1"));
    // Drawn by nothing: the GL driver's own allocations, kept to the end and
    // unloaded before the check, are no part of this.
    leakChecked.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("null"));
    // Needed beside the null backend: that one stops Qt Quick's drawing, this one keeps the X11
    // platform plugin from loading its own GL support.
    leakChecked.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    vx::test::ReaderSession session(QSize(1280, 720), leakChecked);
    if (session.machineLacksDisplay())
        GTEST_SKIP() << session.failure().toStdString();
    ASSERT_TRUE(session.failure().isEmpty()) << session.failure().toStdString();

    const QString field = QStringLiteral("IPv4 subnet / CIDR");
    // The tree is not used: the wait only lets the detected subnet appear before the field is
    // typed over.
    session.waitForTree([&](const auto& nodes) {
        return vx::test::findNode(nodes, {}, QStringLiteral("Detected subnet: 10.213.0.0/16"));
    });
    ASSERT_TRUE(session.setFocus(field, QStringLiteral("text")));
    // Keys go to whatever holds the focus, so the field must be seen to have it before typing
    // starts.
    ASSERT_TRUE(session.waitForFocus([&](const auto& node) { return node.name == field; }));
    // Silent addresses of this test's namespace: a /22 takes a minute.
    ASSERT_TRUE(session.retype(QStringLiteral("10.213.0.0/22")));
    ASSERT_TRUE(session.key(QStringLiteral("Return")));
    // The first digit cannot be 0, so "Checked 0 / 1022 " does not count as under way while
    // "Checked 37 / 1022 " does. A finished count would match too, which is why Cancel is checked
    // below.
    const QRegularExpression underWay(QStringLiteral("^Checked [1-9][0-9]* / 1022 "));
    const vx::test::AccessibleTree sweeping = session.waitForTree([&](const auto& nodes) {
        return std::any_of(nodes.begin(), nodes.end(),
                           [&](const auto& node) { return underWay.match(node.name).hasMatch(); });
    });
    ASSERT_TRUE(std::any_of(sweeping.begin(), sweeping.end(),
                            [&](const auto& node) { return underWay.match(node.name).hasMatch(); }))
        << "no sweep under way:\n"
        << describe(sweeping).toStdString();
    const auto* cancel =
        findNode(sweeping, QStringLiteral("push button"), QStringLiteral("Cancel"));
    ASSERT_TRUE(cancel && cancel->has("showing")) << "the sweep ended before the close";

    // Kept and not asserted at once, so that standard error is read first and a leak report is
    // printed even when the exit itself failed.
    const bool closed = session.close();
    const QString errors = QString::fromUtf8(session.program().readAllStandardError());
    EXPECT_TRUE(closed) << "exit status " << session.program().exitStatus() << ", code "
                        << session.program().exitCode();
    // Searches for the report and does not demand silence, so other messages on standard error do
    // not fail this test.
    EXPECT_FALSE(errors.contains(QStringLiteral("LeakSanitizer"))) << errors.toStdString();
}

} // namespace
