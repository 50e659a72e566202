#include "main_window.h"

#include "core/icmp_channel.h"
#include "core/network_channel.h"
#include "host_services.h"
#include "icmp_echo.h"
#include "network_snapshot.h"
#include "network_store_nm.h"
#include "share_portal.h"
#include "url_opener.h"
#include "main.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/private/qhighdpiscaling_p.h>

#include <stdexcept>

namespace vx::host {
namespace {

QByteArray readResource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void scaleScreensForTheFrame() {
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") || qEnvironmentVariableIsSet("QT_SCREEN_SCALE_FACTORS"))
        return;
    // Qt has no public call for this; it is the per-screen factor that
    // QT_SCREEN_SCALE_FACTORS sets, measured here on the screen's room in
    // the units the desktop's own scale already gives.
    for (QScreen* screen : QGuiApplication::screens()) {
        const qreal density = densityFor(screen->availableGeometry().size());
        if (density > 1.0)
            QHighDpiScaling::setScreenFactor(screen, density);
    }
}

std::unique_ptr<MainWindow> MainWindow::load(const HostResources& resources) {
    auto window = std::make_unique<MainWindow>(
        parseWindowDescription(readResource(resources.windowDescription)));
    window->setUpContent(resources);
    return window;
}

MainWindow::MainWindow(const WindowDescription& description)
    : m_bookkeeping(std::make_shared<ProbeBookkeeping>()) {
    setFlags(description.flags);
    setGeometry(description.frame);
    fitIntoScreen();
}

void MainWindow::fitIntoScreen() {
    const QScreen* target = QGuiApplication::screenAt(geometry().center());
    if (!target)
        target = screen();
    if (target)
        setGeometry(host::fitIntoScreen(geometry(), frameMargins(), target->availableGeometry()));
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
    m_networkChannel->setMethodCallHandler(NetworkChannelHandler(std::make_shared<LinuxSystemNetworkStore>()));
    m_icmpChannel.emplace(&m_view->messenger(), QString(icmp_channel::name));
    m_icmpChannel->setMethodCallHandler(IcmpChannelHandler(m_bookkeeping));

    m_lifecycleBridge = std::make_unique<QtLifecycleBridge>(&m_view->lifecycle(), this);
    setTitle(displayNameFromInfo(readResource(resources.information)));
    m_view->start([](AppView& view) { app::main(view); });
}

} // namespace vx::host
