#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;

namespace vx {

// Return and Enter press the window's focused button as Space does, which Qt
// Quick's buttons do not by themselves; on any other control the keys go on
// to the control. Placed once in the application object.
class ReturnPressesButton : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)

  public:
    explicit ReturnPressesButton(QObject* parent = nullptr) : QObject(parent) {}

    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);

  signals:
    void windowChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool pressFocusedButton(const QKeyEvent* key);

    QPointer<QQuickWindow> m_window;
};

} // namespace vx
