// The real program in a real window on a private X server.
#include "xvfb.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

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

} // namespace
