#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace vx {

// Where a control's keyboard focus goes when the control is disabled or hidden
// while it holds it: `FocusHandOver.to: cancelButton` on Scan subnet.
class FocusHandOver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("FocusHandOver is an attached property")
    // Named in full: qmllint finds the attached type by its qualified name.
    QML_ATTACHED(vx::FocusHandOver)
    Q_PROPERTY(QQuickItem* to READ to WRITE setTo NOTIFY toChanged)

  public:
    explicit FocusHandOver(QObject* parent = nullptr) : QObject(parent) {}
    static FocusHandOver* qmlAttachedProperties(QObject* object) {
        return new FocusHandOver(object);
    }

    QQuickItem* to() const { return m_to; }
    void setTo(QQuickItem* to);

  signals:
    void toChanged();

  private:
    QPointer<QQuickItem> m_to;
};

// Keeps the window's keyboard focus on a usable control, which Qt Quick does
// not: when the control that holds it is disabled or hidden, or its dialog or
// menu closes, the focus goes to its FocusHandOver, else to its nearest
// neighbour in the Tab order, and back to it when it can take it again. A
// window that becomes active with nothing focused gives the focus to its
// first control. Placed once in the application object.
class FocusKeeper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)

  public:
    explicit FocusKeeper(QObject* parent = nullptr) : QObject(parent) {}

    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);

  signals:
    void windowChanged();

  private:
    void focusMoved();
    void rehome();
    void giveFocus(QQuickItem* item);
    void giveFirstFocus();
    void watchOrigin(QQuickItem* origin);
    void originChanged();
    bool usable(const QQuickItem* item) const;
    bool isStop(const QQuickItem* item) const;
    bool holdsFocus(const QQuickItem* item) const;

    QPointer<QQuickWindow> m_window;
    // The control that holds the focus, or held it last.
    QPointer<QQuickItem> m_current;
    QPointer<QQuickItem> m_currentParent;
    QMetaObject::Connection m_currentVisible;
    // How long a disabled control without a hand-over keeps its claim on the
    // focus, and the control that had that time since the focus last moved.
    static constexpr int kGrace = 500;
    QPointer<QQuickItem> m_graceGiven;
    bool m_currentInPopup = false;
    // The last control outside a dialog or menu: where the focus goes back
    // when the dialog or menu closes.
    QPointer<QQuickItem> m_opener;
    // A control that gave the focus away (`m_origin`) and the one that holds
    // it for it meanwhile (`m_standIn`): the focus goes back to the origin at
    // the end of its task, unless the user has moved it on.
    QPointer<QQuickItem> m_origin;
    QPointer<QQuickItem> m_standIn;
    QMetaObject::Connection m_originEnabled, m_originVisible;
    bool m_rehomePending = false;
};

} // namespace vx
