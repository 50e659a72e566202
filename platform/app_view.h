#pragma once

#include "platform/binary_messenger.h"
#include "platform/lifecycle.h"
#include "platform/platform_services.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <functional>
#include <memory>

class QQmlEngine;

namespace vx {

// The view that runs the app library inside a host window: one QML engine,
// the messenger that the host's channels live on, the services the host
// registered, and the lifecycle source.
class AppView : public QObject {
    Q_OBJECT
  public:
    using Entry = std::function<void(AppView&)>;

    explicit AppView(QQuickWindow* window, QObject* parent = nullptr);
    ~AppView() override;

    QQuickWindow* window() const { return m_window; }
    QQmlEngine& engine() const { return *m_engine; }
    BinaryMessenger& messenger() const { return *m_messenger; }
    PlatformServiceRegistry& services() { return m_services; }
    LifecycleSource& lifecycle() const { return *m_lifecycle; }

    // Runs the app library's entry on a later turn of the event loop, so the
    // host finishes its own setup (services, channels) before the app starts.
    void start(Entry entry);

    // Creates the root item from a QML component and lays it over the whole
    // window. Throws std::runtime_error with the engine's errors.
    QQuickItem* setRoot(const QUrl& component);
    QQuickItem* root() const { return m_root; }

  private:
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<QQmlEngine> m_engine;
    BinaryMessenger* m_messenger;
    LifecycleSource* m_lifecycle;
    PlatformServiceRegistry m_services;
    QPointer<QQuickItem> m_root;
};

} // namespace vx
