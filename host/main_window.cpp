/*
 * Builds the main window in two phases. load() constructs it from the parsed description, then
 * windowDidLoad() creates the view, registers the services, opens the channels and finally starts
 * the app library on that view. Until the second phase has run m_view is null, so view() must not
 * be used.
 */
#include "main_window.h"

#include "channels.h"
#include "host_services.h"
#include "main.h"

#include <QFile>

#include <stdexcept>

namespace vx::host {
namespace {

constexpr int kMaxRunningProbes = 16;

// A resource that cannot be opened reads as empty, so the parsers must accept an empty array.
QByteArray readResource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::unique_ptr<MainWindow> MainWindow::load(const HostResources& resources) {
    auto window = std::make_unique<MainWindow>(
        parseWindowDescription(readResource(resources.windowDescription)));
    window->windowDidLoad(resources);
    return window;
}

MainWindow::MainWindow(const WindowDescription& description) {
    m_probeQueue.setMaxThreadCount(kMaxRunningProbes);
    setFlags(description.flags);
    setGeometry(description.frame);
}

// Members are destroyed in reverse order, so the pool, declared first, goes last. Its own wait
// would come after m_active is gone.
MainWindow::~MainWindow() {
    // Probes still running finish before the bookkeeping they report to goes.
    m_probeQueue.waitForDone();
}

void MainWindow::windowDidLoad(const HostResources& resources) {
    // The frame is put back after the view is created, so the description's geometry holds
    // whatever that does to the window.
    const QRect frame = geometry();
    m_view = std::make_unique<AppView>(this);
    setGeometry(frame);

    auto& services = m_view->services();
    services.registerService<FileDialogService>(service_keys::fileDialogs,
                                                std::make_shared<WidgetFileDialogService>(this));
    services.registerService<UrlOpenerService>(service_keys::urlOpener,
                                               std::make_shared<DesktopUrlOpener>());

    // Both channels exist from the start; until their handlers are installed a
    // call is answered "no handler", which the app library handles.
    m_networkChannel.emplace(&m_view->messenger(), QString::fromLatin1(channels::network));
    m_icmpChannel.emplace(&m_view->messenger(), QString::fromLatin1(channels::icmp));

    m_lifecycleBridge = std::make_unique<QtLifecycleBridge>(&m_view->lifecycle(), this);
    setTitle(displayNameFromInfo(readResource(resources.information)));
    m_view->start([](AppView& view) { app::main(view); });
}

} // namespace vx::host
