/*
 * A filter on the window sees each key press before the window passes it to the focused item.
 * Return or Enter on an enabled, visible button is swallowed and replaced by a synthetic Space
 * press and release; other events go on unchanged.
 */
#include "controls/return_presses_button.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace vx {

void ReturnPressesButton::setWindow(QQuickWindow* window) {
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    emit windowChanged();
}

bool ReturnPressesButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries KeypadModifier, so that bit is masked out; Ctrl+Return still
        // goes on to the control.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
            return pressFocusedButton(key);
    }
    return QObject::eventFilter(watched, event);
}

bool ReturnPressesButton::pressFocusedButton(const QKeyEvent* key) {
    QQuickItem* item = m_window->activeFocusItem();
    if (!item || !item->inherits("QQuickAbstractButton") || !item->isEnabled() ||
        !item->isVisible())
        return false;
    // A held key clicks once, as a held Space does.
    if (key->isAutoRepeat())
        return true;
    // The button's own Space handling: the same press look, click and
    // accessibility behaviour, with nothing copied per button.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // A handler run by the press may delete the button: the pointer then turns null and the
    // release is not sent.
    QPointer<QQuickItem> target = item;
    QCoreApplication::sendEvent(target, &press);
    if (target)
        QCoreApplication::sendEvent(target, &release);
    return true;
}

} // namespace vx
