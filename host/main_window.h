#pragma once

#include "app_view.h"
#include "method_channel.h"
#include "probe_cancellation.h"
#include "window_description.h"

#include <QHash>
#include <QQuickWindow>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace vx::host {

// Where the window finds its two resources.
struct HostResources {
    QString windowDescription = QStringLiteral(":/host/MainWindow.json");
    QString information = QStringLiteral(":/host/Info.json");
};

// The one main window: frame and style from the interface description, the
// app library's view inside, the platform services and both channels.
class MainWindow : public QQuickWindow {
    Q_OBJECT
public:
    // Creates the window from the resource's description, then sets it up.
    static std::unique_ptr<MainWindow> load(const HostResources& resources = {});

    explicit MainWindow(const WindowDescription& description);
    ~MainWindow() override;

    AppView& view() const { return *m_view; }
    QThreadPool& probeQueue() { return m_probeQueue; }
    QHash<QString, std::shared_ptr<ProbeCancellation>>& active() { return m_active; }

private:
    void windowDidLoad(const HostResources& resources);

    QThreadPool m_probeQueue;
    QHash<QString, std::shared_ptr<ProbeCancellation>> m_active;
    std::unique_ptr<AppView> m_view;
    std::optional<MethodChannel> m_networkChannel;
    std::optional<MethodChannel> m_icmpChannel;
    std::unique_ptr<QtLifecycleBridge> m_lifecycleBridge;
};

} // namespace vx::host
