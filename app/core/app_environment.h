#pragma once

#include "platform/binary_messenger.h"
#include "platform/lifecycle.h"
#include "platform/platform_services.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QQmlEngine;

namespace vx {

// The application left the screen: work a user can no longer see stops.
constexpr bool leavesScreen(LifecycleState state) {
    return state == LifecycleState::Hidden || state == LifecycleState::Paused ||
           state == LifecycleState::Detached;
}

// What the app library's screens reach outside themselves: the messenger of
// the host's channels, the lifecycle and the installed platform services.
// One per QML engine, found through the engine that created a screen.
class AppEnvironment : public QObject {
    Q_OBJECT
  public:
    AppEnvironment(QQmlEngine* engine, BinaryMessenger* messenger, LifecycleSource* lifecycle);

    // The environment of the engine that created the object, or null.
    static AppEnvironment* of(const QObject* qmlObject);
    static AppEnvironment* of(const QQmlEngine* engine);

    BinaryMessenger* messenger() const { return m_messenger; }
    LifecycleSource* lifecycle() const { return m_lifecycle; }

    // Calls the receiver's handler on every lifecycle change, for as long as
    // both live: Qt drops the connection when either is destroyed.
    template <typename Receiver>
    void followLifecycle(Receiver* receiver, void (Receiver::*handler)(LifecycleState)) const {
        if (m_lifecycle)
            QObject::connect(m_lifecycle, &LifecycleSource::stateChanged, receiver, handler);
    }

    std::shared_ptr<FileDialogService> fileDialogs;
    std::shared_ptr<ShareService> share;
    std::shared_ptr<TemporaryDirectoryService> temporaryDirectory;
    std::shared_ptr<UrlOpenerService> urlOpener;

  private:
    QPointer<BinaryMessenger> m_messenger;
    QPointer<LifecycleSource> m_lifecycle;
};

} // namespace vx
