#pragma once

#include "host/desktop/window_description.h"
#include "host/icmp/icmp_dispatch.h"
#include "platform/app_view.h"
#include "platform/method_channel.h"

#include <QQuickWindow>
#include <QString>

#include <memory>
#include <optional>

namespace vx::host {

// Draws the window and its content larger on each screen with far more room
// than the described frame is laid out for (densityFor), as a desktop's
// display scale does; the frame itself stays as described, in the scaled
// units. Does nothing when the user chose a scale of their own
// (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS), and on Wayland, where the
// compositor scales. Call before any window exists;
// screens attached later are scaled as they arrive.
void scaleScreensForTheFrame();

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
    // The probe engine and the active probes; shared so that outstanding probes keep them alive.
    const std::shared_ptr<ProbeBookkeeping>& bookkeeping() const { return m_bookkeeping; }

  protected:
    void exposeEvent(QExposeEvent* event) override;

  private:
    // The view inside the frame, the platform services, both channels, the
    // title; then the app starts.
    void setUpContent(const HostResources& resources);
    // Keeps the whole window, title bar included, on its screen; on Wayland,
    // sizes it to the described frame as far as its screen has room.
    void fitIntoScreen();

    std::shared_ptr<ProbeBookkeeping> m_bookkeeping;
    std::unique_ptr<AppView> m_view;
    std::optional<MethodChannel> m_networkChannel;
    std::optional<MethodChannel> m_icmpChannel;
    std::unique_ptr<QtLifecycleBridge> m_lifecycleBridge;
    bool m_fittedWithDecoration = false;
    QSize m_describedSize;
    // The size fitting gave the window: another one is the user's choice.
    QSize m_fittedSize;
};

} // namespace vx::host
