#include "controls/accessible_states.h"
#include "controls/accessible_text.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQml/qqml.h>
#include <private/qaccessiblequickitem_p.h>
#include <private/qquickitem_p.h>

#include <mutex>

namespace vx {
namespace {

void tellReaders(QObject* item, const QAccessible::State& changed) {
    if (!QAccessible::isActive())
        return;
    QAccessibleStateChangeEvent event(item, changed);
    QAccessible::updateAccessibility(&event);
}

// Qt Quick's own accessible item with the states it leaves out. Its state()
// in 6.4 reports only what the Accessible attached property holds, so a
// disabled control reads as enabled; and it offers no value for a progress
// bar.
class ReaderItem : public QAccessibleQuickItem {
  public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled())
            state.disabled = true;
        // Text that can be read and copied but not changed is not editable.
        if (state.readOnly)
            state.editable = false;
        if (const AccessibleStates* states = AccessibleStates::of(item())) {
            if (states->expandable()) {
                state.expandable = true;
                state.expanded = states->expanded();
            }
            if (states->focused())
                state.focusable = state.focused = true;
        }
        return state;
    }

    // A progress bar's range is its from and to, which 6.4 does not read.
    QVariant minimumValue() const override {
        return isProgress() ? item()->property("from") : QAccessibleQuickItem::minimumValue();
    }
    QVariant maximumValue() const override {
        return isProgress() ? item()->property("to") : QAccessibleQuickItem::maximumValue();
    }
    // The bridge offers Increase and Decrease on every value: a progress bar
    // shows the sweep's progress and takes no other from a reader.
    void setCurrentValue(const QVariant& value) override {
        if (!isProgress())
            QAccessibleQuickItem::setCurrentValue(value);
    }

    // Text without attributes is one run from its start to its end. 6.4
    // reports an empty run at 0, and a reader that splits a line by its runs
    // (Orca does, to find its language) then has nothing to say of it.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

  protected:
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && isProgress())
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleQuickItem::interface_cast(type);
    }

  private:
    bool isProgress() const { return role() == QAccessible::ProgressBar; }
};

// Asked for each class of an object's hierarchy, most derived first, before
// Qt Quick's own factory answers for QQuickItem: so it serves every item that
// Qt Quick would, and only those.
QAccessibleInterface* readerItems(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    // A reader that asked once is told when the item turns on or off. Qt
    // asks again for an item whose interface its cache dropped: the item
    // keeps one connection, or the reader would hear each change that often.
    static constexpr char kToldOfEnabled[] = "_vxReaderToldOfEnabled";
    if (!item->property(kToldOfEnabled).toBool()) {
        item->setProperty(kToldOfEnabled, true);
        QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            tellReaders(item, changed);
        });
    }
    tellReadersOfTextChanges(item);
    return new ReaderItem(item);
}

} // namespace

AccessibleStates* AccessibleStates::qmlAttachedProperties(QObject* object) {
    return new AccessibleStates(object);
}

const AccessibleStates* AccessibleStates::of(const QObject* item) {
    return qobject_cast<const AccessibleStates*>(
        qmlAttachedPropertiesObject<AccessibleStates>(item, false));
}

void AccessibleStates::setExpanded(bool expanded) {
    m_expandable = true;
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    emit expandedChanged();
    QAccessible::State changed;
    changed.expanded = true;
    tellReaders(parent(), changed);
}

void AccessibleStates::setFocused(bool focused) {
    if (m_focused == focused)
        return;
    m_focused = focused;
    emit focusedChanged();
    // The 6.4 bridge passes on no change of the focused state, only a focus
    // event; a reader hears nothing when the focus leaves, as on a desktop.
    if (focused && QAccessible::isActive()) {
        QAccessibleEvent event(parent(), QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void installAccessibleStates() {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(readerItems); });
}

} // namespace vx
