// The real program in a real window on a private X server.
#include "qt_printers.h"
#include "xvfb.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

TEST(HostProgram, OpensItsTitledWindowKeepsTheFrameAndEndsWhenClosed) {
    vx::test::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << server.failure().toStdString();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : server.clientEnvironment())
        environment.insert(name, value);
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : server.clientEnvironment())
        environment.insert(name, value);
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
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

} // namespace
