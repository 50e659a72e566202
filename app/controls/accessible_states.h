#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vx {

// States a screen reader is told of an item that Qt Quick 6.4 has no
// property for: `AccessibleStates.expanded: open` makes the item expandable
// and reports whether the part it opens is open; `AccessibleStates.focused`
// moves the reader's focus to an item that the keyboard focus does not reach
// (the entry under the arrows in an open drop-down list, while the keyboard
// focus stays on the drop-down); `AccessibleStates.rowCount` gives a table
// the number of its rows, of which only those in view may exist as items.
// A table is read from the items under it given the roles ColumnHeader, Row
// (whose `index` property is its place among all rows) and Cell.
class AccessibleStates : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AccessibleStates is only available as an attached property.")
    // Named in full: qmllint finds the attached type by its qualified name.
    QML_ATTACHED(vx::AccessibleStates)

    /// The part that the item opens is open.
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    /// The reader's focus is on the item; it moves there when this turns on.
    Q_PROPERTY(bool focused READ focused WRITE setFocused NOTIFY focusedChanged)
    /// The rows of the table, in view or not.
    Q_PROPERTY(int rowCount READ rowCount WRITE setRowCount NOTIFY rowCountChanged)

  public:
    using QObject::QObject;

    static AccessibleStates* qmlAttachedProperties(QObject* object);
    // The states of this item, or null when it sets none.
    static const AccessibleStates* of(const QObject* item);

    bool expandable() const { return m_expandable; }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool focused() const { return m_focused; }
    void setFocused(bool focused);
    int rowCount() const { return m_rowCount; }
    void setRowCount(int rowCount);

  signals:
    void expandedChanged();
    void focusedChanged();
    void rowCountChanged();

  private:
    bool m_expandable = false;
    bool m_expanded = false;
    bool m_focused = false;
    int m_rowCount = 0;
};

// Has Qt Quick's items tell a screen reader what 6.4 leaves out: a disabled
// item is disabled, the states above, and a progress bar has a value (current,
// minimum, maximum). Call before the first item is shown; later calls do
// nothing.
void installAccessibleStates();

} // namespace vx
