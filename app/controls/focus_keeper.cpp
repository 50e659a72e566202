#include "controls/focus_keeper.h"

#include <QTimer>
#include <QtQml/qqml.h>

namespace vx {
namespace {

// Dialogs and menus live in the window's overlay, each in an item of this class.
bool insidePopup(const QQuickItem* item) {
    for (; item; item = item->parentItem())
        if (item->inherits("QQuickPopupItem"))
            return true;
    return false;
}

QQuickItem* handOverOf(const QQuickItem* item) {
    const auto* attached =
        item ? qobject_cast<FocusHandOver*>(qmlAttachedPropertiesObject<FocusHandOver>(item, false))
             : nullptr;
    return attached ? attached->to() : nullptr;
}

Qt::FocusReason focusReasonOf(const QQuickItem* item) {
    // Controls keep how they got the focus: a click shows no focus frame, a key does.
    const QVariant reason = item ? item->property("focusReason") : QVariant();
    return reason.isValid() ? static_cast<Qt::FocusReason>(reason.toInt()) : Qt::OtherFocusReason;
}

} // namespace

void FocusHandOver::setTo(QQuickItem* to) {
    if (m_to == to)
        return;
    m_to = to;
    emit toChanged();
}

void FocusKeeper::setWindow(QQuickWindow* window) {
    if (m_window == window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (m_window) {
        connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &FocusKeeper::focusMoved);
        // Back from the save dialog or the share menu: the control that opened
        // it may have been disabled meanwhile.
        connect(m_window, &QWindow::activeChanged, this, [this] {
            m_graceGiven = nullptr;
            focusMoved();
        });
        if (m_window->isActive())
            focusMoved();
    }
    emit windowChanged();
}

bool FocusKeeper::isStop(const QQuickItem* item) const {
    return item && item != m_window->contentItem() && item->activeFocusOnTab();
}

bool FocusKeeper::holdsFocus(const QQuickItem* item) const {
    // A control that loses the focus leaves it to its focus scope (the
    // window's root, the page's pane, a dialog): a Tab stop (a drop-down is a
    // scope too) or an item that is no scope was given the focus on purpose,
    // by a key or a click (selectable text too).
    // A hidden control keeps the active focus in Qt 6.4, though no key reaches
    // what cannot be seen.
    return item && item != m_window->contentItem() && item->isVisible() &&
           (item->activeFocusOnTab() || !item->isFocusScope());
}

bool FocusKeeper::usable(const QQuickItem* item) const {
    return isStop(item) && item->window() == m_window && item->isVisible() && item->isEnabled();
}

void FocusKeeper::focusMoved() {
    if (!m_window)
        return;
    QQuickItem* now = m_window->activeFocusItem();
    if (holdsFocus(now)) {
        m_currentInPopup = insidePopup(now);
        if (!m_currentInPopup)
            m_opener = now;
        if (!m_currentInPopup && now != m_standIn) {
            // The user moved on, or the focus came back: nothing to return to.
            m_origin = nullptr;
            m_standIn = nullptr;
            watchOrigin(nullptr);
        }
        if (m_current != now) {
            disconnect(m_currentVisible);
            // Hidden while it holds the focus: the focus moves on as from a
            // disabled control.
            m_currentVisible =
                connect(now, &QQuickItem::visibleChanged, this, &FocusKeeper::focusMoved);
        }
        m_current = now;
        m_currentParent = now->parentItem();
        m_graceGiven = nullptr;
        return;
    }
    // An open dialog or menu holds the focus itself.
    if (now && insidePopup(now) && now->isVisible())
        return;
    if (!m_window->isActive() || m_rehomePending)
        return;
    if (!m_current && !m_currentParent) {
        // After the window's activation has reached a reader, which drops
        // a focus in a window it does not know to be active.
        QTimer::singleShot(0, this, &FocusKeeper::giveFirstFocus);
        return;
    }
    // After the change that dropped the focus has settled: the control to
    // take it (Cancel for Scan subnet) may become visible only in the same
    // change, and a button's dialog (the share confirmation) opens on the
    // next turn and takes the focus itself.
    m_rehomePending = true;
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, &FocusKeeper::rehome); });
}

void FocusKeeper::rehome() {
    m_rehomePending = false;
    if (!m_window || !m_window->isActive())
        return;
    QQuickItem* now = m_window->activeFocusItem();
    if (holdsFocus(now) || (now && insidePopup(now) && now->isVisible()))
        return;

    // A closed dialog or menu gives the focus back to the control that opened it.
    QQuickItem* from = m_currentInPopup ? m_opener.data() : m_current.data();
    if (from && from == m_standIn && usable(m_origin))
        return giveFocus(m_origin);
    if (usable(from))
        return giveFocus(from);

    QQuickItem* origin = from && from == m_standIn && m_origin ? m_origin.data() : from;
    QQuickItem* next = handOverOf(from);
    if (!usable(next) && from && from->isVisible() && from != m_graceGiven) {
        // A button disabled for a moment (Save CSV while its dialog opens,
        // Refresh while it reads) gets the focus back without it visiting a
        // control elsewhere on the page.
        m_graceGiven = from;
        m_origin = from;
        m_standIn = nullptr;
        watchOrigin(from);
        QTimer::singleShot(kGrace, this, &FocusKeeper::rehome);
        return;
    }
    if (!usable(next)) {
        // Nearest control before it in the Tab order, else after it.
        next = nullptr;
        QQuickItem* start = from ? from : m_currentParent.data();
        for (const bool forward : {false, true}) {
            QQuickItem* candidate = start ? start->nextItemInFocusChain(forward) : nullptr;
            if (candidate != from && usable(candidate)) {
                next = candidate;
                break;
            }
        }
    }
    if (!next)
        return;
    m_origin = origin;
    m_standIn = next;
    watchOrigin(origin);
    giveFocus(next);
}

void FocusKeeper::giveFirstFocus() {
    // A window that opens with nothing focused leaves a screen reader silent
    // until Tab. Not from a key: the control shows no focus ring for it.
    if (!m_window || !m_window->isActive() || m_current || holdsFocus(m_window->activeFocusItem()))
        return;
    QQuickItem* first = m_window->contentItem()->nextItemInFocusChain(true);
    if (isStop(first) && usable(first))
        first->forceActiveFocus(Qt::ActiveWindowFocusReason);
}

void FocusKeeper::giveFocus(QQuickItem* item) {
    item->forceActiveFocus(focusReasonOf(m_current ? m_current.data() : m_opener.data()));
}

void FocusKeeper::watchOrigin(QQuickItem* origin) {
    disconnect(m_originEnabled);
    disconnect(m_originVisible);
    if (!origin)
        return;
    m_originEnabled =
        connect(origin, &QQuickItem::enabledChanged, this, &FocusKeeper::originChanged);
    m_originVisible =
        connect(origin, &QQuickItem::visibleChanged, this, &FocusKeeper::originChanged);
}

void FocusKeeper::originChanged() {
    // The control that gave the focus away can take it again: the focus
    // returns, unless the user has moved it on from the stand-in.
    if (!m_window || !usable(m_origin))
        return;
    QQuickItem* now = m_window->activeFocusItem();
    if (now == m_standIn || !holdsFocus(now))
        giveFocus(m_origin);
}

} // namespace vx
