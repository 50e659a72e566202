#include "controls/accessible_states.h"
#include "controls/accessible_text.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QQuickItem>
#include <QtQml/qqml.h>
#include <private/qaccessiblequickitem_p.h>
#include <private/qquickaccessibleattached_p.h>
#include <private/qquickitem_p.h>
#include <private/qspiaccessiblebridge_p.h>

#include <algorithm>
#include <mutex>

namespace vx {
namespace {

void tellReaders(QObject* item, const QAccessible::State& changed) {
    if (!QAccessible::isActive())
        return;
    QAccessibleStateChangeEvent event(item, changed);
    QAccessible::updateAccessibility(&event);
}

// The 6.4 bridge passes on no change of the expanded state, so a reader
// hears nothing when a panel opens: the event is sent on the bridge's own
// connection, as the bridge sends the states it knows.
void tellBusOfExpanded(QObject* item, bool expanded) {
    QSpiAccessibleBridge* bridge =
        QAccessible::isActive() ? QSpiAccessibleBridge::instance() : nullptr;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    if (!bridge || !accessible)
        return;
    QDBusConnection bus = bridge->dBusConnection();
    if (!bus.isConnected())
        return;
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") +
                         QString::number(QAccessible::uniqueId(accessible));
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    QDBusArgument application;
    application.beginStructure();
    application << bus.baseService()
                << QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"));
    application.endStructure();
    signal << QStringLiteral("expanded") << (expanded ? 1 : 0) << 0
           << QVariant::fromValue(QDBusVariant(0)) << QVariant::fromValue(application);
    bus.send(signal);
}

bool isComboBoxList(const QQuickItem* item) {
    // A popup's item belongs to its popup, whose parent item is the control
    // that opened it.
    const QObject* popup = item->parent();
    if (!popup || !popup->inherits("QQuickPopup"))
        return false;
    const auto* opener = qvariant_cast<QQuickItem*>(popup->property("parent"));
    return item->inherits("QQuickPopupItem") && opener && opener->inherits("QQuickComboBox");
}

bool isInComboBoxList(const QQuickItem* item) {
    for (const QQuickItem* above = item->parentItem(); above; above = above->parentItem())
        if (above->inherits("QQuickPopupItem"))
            return isComboBoxList(above);
    return false;
}

// The role an item was given in QML; none when it was given none.
QAccessible::Role givenRole(const QQuickItem* item) {
    const QQuickAccessibleAttached* attached = QQuickAccessibleAttached::attachedProperties(item);
    return attached ? attached->role() : QAccessible::NoRole;
}

// The items under this one that were given this role, in the order of the
// item tree, not looking inside those found.
QList<QQuickItem*> itemsWithRole(const QQuickItem* under, QAccessible::Role role) {
    QList<QQuickItem*> found;
    for (QQuickItem* child : under->childItems()) {
        if (givenRole(child) == role)
            found << child;
        else
            found << itemsWithRole(child, role);
    }
    return found;
}

QQuickItem* ancestorWithRole(const QQuickItem* item, QAccessible::Role role) {
    for (QQuickItem* above = item->parentItem(); above; above = above->parentItem())
        if (givenRole(above) == role)
            return above;
    return nullptr;
}

// Where a row lies among all the table's rows: its delegate's index.
int rowIndexOf(const QQuickItem* row) {
    bool known = false;
    const int index = row->property("index").toInt(&known);
    return known ? index : -1;
}

QAccessibleInterface* columnHeaderOf(const QQuickItem* table, int column) {
    const QList<QQuickItem*> headers = itemsWithRole(table, QAccessible::ColumnHeader);
    return column >= 0 && column < headers.size()
               ? QAccessible::queryAccessibleInterface(headers[column])
               : nullptr;
}

// What a table answers for a cell it does not have (out of range, or in a
// row that is out of view and so not made): Qt 6.4's bridge calls through
// the cell it asks for without checking it (GetRowColumnExtentsAtIndex,
// GetRowExtentAt, GetColumnExtentAt, IsSelected), and a null one takes the
// program down. A cell of no row and no column, in no table.
class NoCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    bool isValid() const override { return true; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return -1; }
    int rowIndex() const override { return -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return nullptr; }
};

// One for the process, owned by Qt's accessibility cache once registered.
QAccessibleInterface* noCell() {
    static QAccessibleInterface* const cell = [] {
        auto* made = new NoCell;
        QAccessible::registerAccessibleInterface(made);
        return made;
    }();
    return cell;
}

// A table read from the items under it that were given the roles of column
// headers, rows and cells: a reader learns its size and headers and reaches
// its cells through it. Rows not made as items (out of view) have no cells.
class ItemTable : public QAccessibleTableInterface {
  public:
    explicit ItemTable(const QQuickItem* table) : m_table(table) {}

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        for (const QQuickItem* shown : itemsWithRole(m_table, QAccessible::Row)) {
            if (rowIndexOf(shown) != row)
                continue;
            const QList<QQuickItem*> cells = itemsWithRole(shown, QAccessible::Cell);
            return column >= 0 && column < cells.size()
                       ? QAccessible::queryAccessibleInterface(cells[column])
                       : noCell();
        }
        return noCell();
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override {
        QAccessibleInterface* header = columnHeaderOf(m_table, column);
        return header ? header->text(QAccessible::Name) : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override {
        return static_cast<int>(itemsWithRole(m_table, QAccessible::ColumnHeader).size());
    }
    int rowCount() const override {
        const AccessibleStates* states = AccessibleStates::of(m_table);
        return states ? states->rowCount() : 0;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

  private:
    const QQuickItem* m_table;
};

// A cell of such a table, in its row's place and under its column's header.
class ItemCell : public QAccessibleTableCellInterface {
  public:
    explicit ItemCell(const QQuickItem* cell) : m_cell(cell) {}

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        const QQuickItem* table = ancestorWithRole(m_cell, QAccessible::Table);
        QAccessibleInterface* header = table ? columnHeaderOf(table, columnIndex()) : nullptr;
        return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override {
        const QQuickItem* row = ancestorWithRole(m_cell, QAccessible::Row);
        return row ? static_cast<int>(itemsWithRole(row, QAccessible::Cell).indexOf(m_cell)) : -1;
    }
    int rowIndex() const override {
        const QQuickItem* row = ancestorWithRole(m_cell, QAccessible::Row);
        return row ? rowIndexOf(row) : -1;
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override {
        QQuickItem* table = ancestorWithRole(m_cell, QAccessible::Table);
        return table ? QAccessible::queryAccessibleInterface(table) : nullptr;
    }

  private:
    const QQuickItem* m_cell;
};

// Qt Quick's own accessible item with the states it leaves out. Its state()
// in 6.4 reports only what the Accessible attached property holds, so a
// disabled control reads as enabled; and it offers no value for a progress
// bar.
class ReaderItem : public QAccessibleQuickItem {
  public:
    explicit ReaderItem(QQuickItem* item)
        : QAccessibleQuickItem(item), m_asTable(item), m_asCell(item) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled())
            state.disabled = true;
        // Text that can be read and copied but not changed is not editable.
        if (state.readOnly)
            state.editable = false;
        // A drop-down takes typing only when it is made to.
        if (isComboBox())
            state.editable = item()->property("editable").toBool();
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

    // A drop-down's open list is a list of entries to a reader, not a
    // dialog of menu items.
    QAccessible::Role role() const override {
        const QAccessible::Role role = QAccessibleQuickItem::role();
        if (isComboBoxList(item()))
            return QAccessible::List;
        if (role == QAccessible::MenuItem && isInComboBoxList(item()))
            return QAccessible::ListItem;
        return role;
    }

    // A drop-down is read as one control whose text is the value it shows:
    // a reader takes the value from the text, and the field the style draws
    // it in would make it an editable drop-down.
    int childCount() const override {
        return isComboBox() ? 0 : QAccessibleQuickItem::childCount();
    }
    QAccessibleInterface* child(int index) const override {
        return isComboBox() ? nullptr : QAccessibleQuickItem::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return isComboBox() ? -1 : QAccessibleQuickItem::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        return isComboBox() ? nullptr : QAccessibleQuickItem::childAt(x, y);
    }
    QString text(int startOffset, int endOffset) const override {
        return isComboBox() ? shownValue().mid(startOffset, endOffset - startOffset)
                            : QAccessibleQuickItem::text(startOffset, endOffset);
    }
    int characterCount() const override {
        return isComboBox() ? static_cast<int>(shownValue().size())
                            : QAccessibleQuickItem::characterCount();
    }
    // A drop-down's text is read by the interface's own reading, over text()
    // above; Qt Quick's reads a document that a drop-down does not have.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        if (!isComboBox())
            return QAccessibleQuickItem::textAtOffset(offset, boundary, startOffset, endOffset);
        // The interface's own reading, on purpose (see above).
        // NOLINTNEXTLINE(bugprone-parent-virtual-call)
        return QAccessibleTextInterface::textAtOffset(offset, boundary, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        if (!isComboBox())
            return QAccessibleQuickItem::textBeforeOffset(offset, boundary, startOffset, endOffset);
        // The interface's own reading, on purpose (see above).
        // NOLINTNEXTLINE(bugprone-parent-virtual-call)
        return QAccessibleTextInterface::textBeforeOffset(offset, boundary, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        if (!isComboBox())
            return QAccessibleQuickItem::textAfterOffset(offset, boundary, startOffset, endOffset);
        // The interface's own reading, on purpose (see above).
        // NOLINTNEXTLINE(bugprone-parent-virtual-call)
        return QAccessibleTextInterface::textAfterOffset(offset, boundary, startOffset, endOffset);
    }

  protected:
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && isProgress())
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface && isComboBox())
            return static_cast<QAccessibleTextInterface*>(this);
        // By the role the item has now: it is given one after Qt Quick has
        // made its interface.
        if (type == QAccessible::TableInterface && givenRole(item()) == QAccessible::Table)
            return static_cast<QAccessibleTableInterface*>(&m_asTable);
        if (type == QAccessible::TableCellInterface && givenRole(item()) == QAccessible::Cell &&
            ancestorWithRole(item(), QAccessible::Table))
            return static_cast<QAccessibleTableCellInterface*>(&m_asCell);
        return QAccessibleQuickItem::interface_cast(type);
    }

  private:
    bool isProgress() const { return role() == QAccessible::ProgressBar; }
    bool isComboBox() const { return item()->inherits("QQuickComboBox"); }
    QString shownValue() const { return item()->property("displayText").toString(); }

    ItemTable m_asTable;
    ItemCell m_asCell;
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
    tellBusOfExpanded(parent(), expanded);
}

void AccessibleStates::setRowCount(int rowCount) {
    if (m_rowCount == rowCount)
        return;
    m_rowCount = rowCount;
    emit rowCountChanged();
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
