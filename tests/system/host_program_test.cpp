// The real program in a real window on a private X server.
#include "accessibility_bus.h"
#include "qt_printers.h"
#include "xvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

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
#include "x_display.h"

namespace {

void requestClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

QRect describedFrame() {
    QFile file(qEnvironmentVariable("VX_SOURCE_DIR") + QStringLiteral("/host/desktop/resources/MainWindow.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject frame = QJsonDocument::fromJson(file.readAll()).object().value("frame").toObject();
    return QRect(frame.value("x").toInt(), frame.value("y").toInt(), frame.value("width").toInt(),
                 frame.value("height").toInt());
}

// The program's environment for a window on this server, drawn by its real
// renderer rather than the tests' software one.
QProcessEnvironment windowEnvironment(const vx::test::Xvfb& server) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : server.clientEnvironment())
        environment.insert(name, value);
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    return environment;
}

TEST(HostProgram, OpensItsTitledWindowKeepsTheFrameAndEndsWhenClosed) {
    vx::test::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();

    QProcess program;
    QProcessEnvironment environment = windowEnvironment(server);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(VX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    vx::test::XDisplay display(server.display());
    ASSERT_NE(display.handle, nullptr);
    const std::optional<Window> window = display.waitForWindowTitled(QStringLiteral("Vexalon"), program);
    ASSERT_TRUE(window.has_value()) << "no window titled Vexalon appeared";

    const QColor background(0x0B, 0x15, 0x28);
    const QImage shot = display.waitForCornerColor(*window, background);
    EXPECT_EQ(display.frameOf(*window), describedFrame());
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(QColor(shot.pixel(4, shot.height() - 4)), background)
        << "the page background is drawn";
    const QString folder = qEnvironmentVariable("VX_SCREENSHOT_DIR", QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/home.png")));

    requestClose(display.handle, *window);
    ASSERT_TRUE(program.waitForFinished(15000)) << "closing the window must end the program";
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
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_epoll_create1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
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
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(environment);
    program.setChildProcessModifier(refuseEpollAsOutOfDescriptors);
    program.start(QStringLiteral(VX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "the program went on without its probe engine";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "it aborted";
    EXPECT_EQ(program.exitCode(), 1);
    const QStringList lines =
        QString::fromUtf8(program.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList{QStringLiteral(
                         "Vexalon: The probe engine could not open its descriptors (Too many open files).")});
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

TEST(HostProgram, CommandLineAnswersWithoutAWindowOrAnApplicationBeforeIt) {
    // No display: a program that reached for its window would fail instead.
    const QString program = QStringLiteral(VX_PROGRAM);
    const QString version = QStringLiteral("Vexalon " VX_VERSION "\n");
    const QString usage = QStringLiteral("Usage: %1 [options]\n").arg(program);
    const QString tryHelp = QStringLiteral("Try '%1 --help'.\n").arg(program);
    const struct {
        QStringList arguments;
        int exitCode;
        QString outStart, outHas, err;
    } cases[] = {
        {{"--version"}, 0, version, version, {}},
        {{"-v"}, 0, version, version, {}},
        {{"--help"}, 0, usage, QStringLiteral("  -v, --version  Displays version information.\n"), {}},
        {{"--help-all"}, 0, usage, QStringLiteral("  --platform <name>             Window system plugin"), {}},
        // The application object takes the QML debugger's option out itself.
        {{"-qmljsdebugger=port:3768", "--version"}, 0, version, version, {}},
        {{"--qmljsdebugger", "port:3768", "--version"}, 0, version, version, {}},
        {{"-display", ":0", "-reverse", "--version"}, 0, version, version, {}},
        {{"--frobnicate"}, 2, {}, {}, QStringLiteral("Vexalon: Unknown option 'frobnicate'.\n") + tryHelp},
        {{"--version", "-qmljsdebugger"}, 2, {}, {}, QStringLiteral("Vexalon: Unknown option 'qmljsdebugger'.\n") + tryHelp},
        {{"-display"}, 2, {}, {}, QStringLiteral("Vexalon: Missing value after '-display'.\n") + tryHelp},
        {{"--help", "foo"}, 2, {}, {}, QStringLiteral("Vexalon: Unexpected argument 'foo'.\n") + tryHelp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(program, c.arguments);
        ASSERT_TRUE(run.waitForFinished(60000));
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(out.startsWith(c.outStart) && out.contains(c.outHas)) << out.toStdString();
        EXPECT_EQ(err.toStdString(), c.err.toStdString());
        if (c.exitCode != 0)
            EXPECT_EQ(out.toStdString(), std::string());
    }
}

// One node of a program's accessible tree, as a screen reader reads it.
struct AccessibleNode {
    int depth = 0; // 0: the application
    QString role, name, text;
    QStringList states, actions;
};

QString describe(const QList<AccessibleNode>& tree) {
    QString text;
    for (const AccessibleNode& node : tree)
        text += QString(node.depth * 2, u' ') + node.role + QStringLiteral(" \"") + node.name +
                QStringLiteral("\" [") + node.actions.join(u',') + QStringLiteral("]\n");
    return text;
}

// Reads the tree of the program with this process id from outside, over the
// accessibility bus; empty while the program is not on the bus.
QList<AccessibleNode> readAccessibleTree(qint64 pid, const QProcessEnvironment& environment) {
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral("/usr/bin/python3"),
                 {qEnvironmentVariable("VX_SOURCE_DIR") + QStringLiteral("/tests/system/atspi_client.py"),
                  QStringLiteral("tree"), QString::number(pid)});
    if (!client.waitForFinished(60000)) {
        client.kill();
        client.waitForFinished();
        return {};
    }
    QList<AccessibleNode> tree;
    for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        AccessibleNode node;
        node.depth = object.value("depth").toInt();
        node.role = object.value("role").toString();
        node.name = object.value("name").toString();
        node.text = object.value("text").toString();
        for (const QJsonValue& state : object.value("states").toArray())
            node.states << state.toString();
        for (const QJsonValue& action : object.value("actions").toArray())
            node.actions << action.toString();
        tree << node;
    }
    return tree;
}

using TreeCondition = std::function<bool(const QList<AccessibleNode>&)>;

// Reads the tree until it meets the condition (90 s at most: the first
// read of a sanitized program on a busy machine is slow) and returns the last one read.
QList<AccessibleNode> waitForTree(qint64 pid, const QProcessEnvironment& environment,
                                  const TreeCondition& condition) {
    QList<AccessibleNode> tree;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 90000) {
        tree = readAccessibleTree(pid, environment);
        if (condition(tree))
            break;
        QThread::msleep(200);
    }
    return tree;
}

// The first node with this name and role (any role when it is empty).
const AccessibleNode* findNode(const QList<AccessibleNode>& tree, const QString& role, const QString& name) {
    for (const AccessibleNode& node : tree)
        if ((role.isEmpty() || node.role == role) && node.name == name)
            return &node;
    return nullptr;
}

TEST(HostProgram, ShowsItsControlsToAssistiveTechnologyAndTakesTheirPress) {
    vx::test::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();
    // A missing package fails rather than skips: scripts/setup installs them,
    // and a skip would hide the window going silent again.
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/python3"),
                                {"-c", "import gi; gi.require_version('Atspi', '2.0')"}),
              0)
        << "python3-gi or gir1.2-atspi-2.0 is not installed (scripts/setup installs them)";
    vx::test::AccessibilityBus bus(server.display());
    ASSERT_TRUE(bus.running()) << bus.failure().toStdString();

    QProcessEnvironment environment = windowEnvironment(server);
    for (const auto& [name, value] : bus.clientEnvironment())
        environment.insert(name, value);
    // Nothing but the running accessibility bus turns Qt's side on, as on a desktop.
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    environment.remove(QStringLiteral("QT_ACCESSIBILITY"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    vx::test::XDisplay display(server.display());
    ASSERT_NE(display.handle, nullptr);
    const std::optional<Window> window = display.waitForWindowTitled(QStringLiteral("Vexalon"), program);
    ASSERT_TRUE(window.has_value()) << "no window titled Vexalon appeared";

    // The window's controls, as a screen reader finds them. The tree is read
    // until the subnet found in this test's namespace is shown, so the press
    // below meets a settled page.
    const QString detected = QStringLiteral("Detected subnet: 10.213.0.0/16");
    const QList<AccessibleNode> tree = waitForTree(program.processId(), environment, [&](const auto& nodes) {
        return findNode(nodes, {}, detected) != nullptr;
    });
    ASSERT_GE(tree.size(), 3) << "the program exposes no window:\n" << describe(tree).toStdString();
    EXPECT_EQ(tree[0].role, QStringLiteral("application"));
    EXPECT_EQ(tree[1].role, QStringLiteral("frame"));
    EXPECT_EQ(tree[1].name, QStringLiteral("Vexalon"));
    EXPECT_EQ(tree[2].depth, 2) << "the frame has children";
    const AccessibleNode* scan = findNode(tree, QStringLiteral("push button"), QStringLiteral("Scan subnet"));
    ASSERT_NE(scan, nullptr) << describe(tree).toStdString();
    EXPECT_TRUE(scan->actions.contains(QStringLiteral("Press")));
    EXPECT_TRUE(scan->states.contains(QStringLiteral("showing")));
    const AccessibleNode* field = findNode(tree, QStringLiteral("text"), QStringLiteral("IPv4 subnet / CIDR"));
    ASSERT_NE(field, nullptr) << describe(tree).toStdString();
    EXPECT_EQ(field->text, QStringLiteral("10.213.0.0/16"));
    EXPECT_NE(findNode(tree, {}, detected), nullptr) << describe(tree).toStdString();
    for (const char* heading : {"Your network", "Ping a Host", "Discover your subnet", "Responding devices  ·  0"})
        EXPECT_NE(findNode(tree, QStringLiteral("heading"), QString::fromUtf8(heading)), nullptr)
            << heading << " is announced as a heading\n"
            << describe(tree).toStdString();

    // Pressed through the accessibility action, Scan subnet reads the field:
    // a /16 is refused under it, and no sweep starts.
    QProcess press;
    press.setProcessEnvironment(environment);
    press.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    press.start(QStringLiteral("/usr/bin/python3"),
                {qEnvironmentVariable("VX_SOURCE_DIR") + QStringLiteral("/tests/system/atspi_client.py"),
                 QStringLiteral("press"), QString::number(program.processId()), QStringLiteral("Scan subnet")});
    ASSERT_TRUE(press.waitForFinished(60000));
    ASSERT_EQ(press.exitCode(), 0) << "no control named Scan subnet takes a press";
    const QString refused = QStringLiteral("Use valid IPv4 octets and a prefix from /22 to /32 (up to 1,022 hosts).");
    const QList<AccessibleNode> after = waitForTree(program.processId(), environment, [&](const auto& nodes) {
        return findNode(nodes, {}, refused) != nullptr;
    });
    EXPECT_NE(findNode(after, {}, refused), nullptr) << "the press had no effect:\n" << describe(after).toStdString();
    const AccessibleNode* cancel = findNode(after, QStringLiteral("push button"), QStringLiteral("Cancel"));
    EXPECT_TRUE(cancel && !cancel->states.contains(QStringLiteral("showing"))) << "a refused subnet starts no sweep";

    requestClose(display.handle, *window);
    ASSERT_TRUE(program.waitForFinished(15000)) << "closing the window must end the program";
    EXPECT_EQ(program.exitCode(), 0);
    // Served to a screen reader, the program still writes nothing.
    EXPECT_EQ(program.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(program.readAllStandardError(), QByteArray());
}

} // namespace
