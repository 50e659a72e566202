#pragma once

#include <QObject>
#include <QPointer>

class QWindow;

namespace vx {

enum class LifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

// The application's lifecycle as the app library sees it. The host feeds it
// from Qt (QtLifecycleBridge); tests drive it directly with report().
class LifecycleSource : public QObject {
    Q_OBJECT
  public:
    explicit LifecycleSource(QObject* parent = nullptr);

    LifecycleState state() const { return m_state; }
    // Announces only real changes.
    void report(LifecycleState state);

  signals:
    void stateChanged(vx::LifecycleState state);

  private:
    LifecycleState m_state = LifecycleState::Resumed;
};

// Qt on X11 and Wayland only knows active and inactive, so being minimized or
// hidden comes from the window and leaving from the application's exit.
class QtLifecycleBridge : public QObject {
    Q_OBJECT
  public:
    QtLifecycleBridge(LifecycleSource* source, QWindow* window, QObject* parent = nullptr);

  private:
    void applicationStateChanged(Qt::ApplicationState state);
    void windowVisibilityChanged();

    QPointer<LifecycleSource> m_source;
    QPointer<QWindow> m_window;
};

} // namespace vx
