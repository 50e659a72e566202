#include "host/desktop/main_window.h"

#include "core/icmp_channel.h"
#include "core/network_channel.h"
#include "host/desktop/file_dialog_service.h"
#include "host/desktop/share_portal.h"
#include "host/desktop/url_opener.h"
#include "host/icmp/icmp_echo.h"
#include "host/network/network_snapshot.h"
#include "host/network/network_store_nm.h"
#include "shell/main.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

// QHighDpiScaling is Qt's private API, which may change in any minor version.
// setScreenFactor is known to replace the screen's factor and re-measure its
// geometry in 6.4 (Debian 12's Qt); check it again before widening the range.
#if QT_VERSION < QT_VERSION_CHECK(6, 4, 0) || QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#error                                                                                             \
    "QHighDpiScaling::setScreenFactor is only checked with Qt 6.4: check it with this Qt and widen the range"
#endif
#include <QtGui/private/qhighdpiscaling_p.h>

#include <stdexcept>

namespace vx::host {
namespace {

QByteArray readResource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void scaleScreenForTheFrame(QScreen* screen) {
    // Qt has no public call for this; it is the per-screen factor that
    // QT_SCREEN_SCALE_FACTORS sets, measured here on the screen's room in
    // the units the desktop's own scale already gives. A screen given a
    // factor before and attached again keeps it (Qt keeps it by the screen's
    // name); its room, measured in the larger units, then comes out at 1.
    const qreal density = densityFor(screen->availableGeometry().size());
    if (density > 1.0)
        QHighDpiScaling::setScreenFactor(screen, density);
}

} // namespace

void scaleScreensForTheFrame() {
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ||
        qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        return;
    // A Wayland compositor scales the window itself and keeps its size in
    // its own units as it moves between outputs; a factor of ours on top
    // would switch the page's units under a frame the compositor sized.
    if (onWayland())
        return;
    for (QScreen* screen : QGuiApplication::screens())
        scaleScreenForTheFrame(screen);
    // A screen attached later (a second monitor plugged in) gets its factor
    // as it arrives, before the window can be moved onto it. Once per
    // program, however often this is called.
    static QMetaObject::Connection screenAdded;
    if (!screenAdded)
        screenAdded = QObject::connect(qGuiApp, &QGuiApplication::screenAdded, qGuiApp,
                                       &scaleScreenForTheFrame);
}

std::unique_ptr<MainWindow> MainWindow::load(const HostResources& resources) {
    auto window = std::make_unique<MainWindow>(
        parseWindowDescription(readResource(resources.windowDescription)));
    window->setUpContent(resources);
    return window;
}

MainWindow::MainWindow(const WindowDescription& description)
    : m_bookkeeping(std::make_shared<ProbeBookkeeping>()),
      m_describedSize(description.frame.size()) {
    setFlags(description.flags);
    setGeometry(description.frame);
    fitIntoScreen();
    // On Wayland the compositor picks the output only as it shows the window,
    // and moves it between outputs itself: a frame fitted to the screen it
    // was on is fitted again to the one it is on now, unless the user has
    // given it a size of their own.
    connect(this, &QWindow::screenChanged, this, [this] {
        if (onWayland() && size() == m_fittedSize)
            fitIntoScreen();
    });
}

void MainWindow::fitIntoScreen() {
    if (onWayland()) {
        // A Wayland window has no place of its own, only the screen it is on.
        if (const QScreen* target = screen()) {
            const QRect available = target->availableGeometry();
            resize(host::fitIntoScreen(QRect(available.topLeft(), m_describedSize), frameMargins(),
                                       available)
                       .size());
        }
        m_fittedSize = size();
        return;
    }
    const QScreen* target = QGuiApplication::screenAt(geometry().center());
    if (!target)
        target = screen();
    if (target)
        setGeometry(host::fitIntoScreen(geometry(), frameMargins(), target->availableGeometry()));
    m_fittedSize = size();
}

void MainWindow::exposeEvent(QExposeEvent* event) {
    QQuickWindow::exposeEvent(event);
    // The decoration is known only once the window is on screen: fit again
    // with it, once.
    if (!m_fittedWithDecoration && isExposed() && !frameMargins().isNull()) {
        m_fittedWithDecoration = true;
        fitIntoScreen();
    }
}

MainWindow::~MainWindow() {
    // The messenger that carries the answers goes with this window: answers
    // still to come can no longer be delivered, and are dropped.
    m_bookkeeping->abandon();
}

void MainWindow::setUpContent(const HostResources& resources) {
    const QRect frame = geometry();
    m_view = std::make_unique<AppView>(this);
    setGeometry(frame);

    auto& services = m_view->services();
    services.registerService<FileDialogService>(service_keys::fileDialogs,
                                                std::make_shared<WidgetFileDialogService>(this));
    services.registerService<ShareService>(service_keys::share,
                                           std::make_shared<PortalShareService>(this));
    services.registerService<UrlOpenerService>(service_keys::urlOpener,
                                               std::make_shared<DesktopUrlOpener>());

    m_networkChannel.emplace(&m_view->messenger(), QString(network_channel::name));
    m_networkChannel->setMethodCallHandler(
        NetworkChannelHandler(std::make_shared<LinuxSystemNetworkStore>()));
    m_icmpChannel.emplace(&m_view->messenger(), QString(icmp_channel::name));
    m_icmpChannel->setMethodCallHandler(IcmpChannelHandler(m_bookkeeping));

    m_lifecycleBridge = std::make_unique<QtLifecycleBridge>(&m_view->lifecycle(), this);
    setTitle(displayNameFromInfo(readResource(resources.information)));
    m_view->start([](AppView& view) { app::main(view); });
}

} // namespace vx::host
