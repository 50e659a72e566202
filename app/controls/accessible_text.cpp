/*
 * Turns the change signals of Qt Quick text inputs and text edits into accessibility events. Each
 * watched item has its last known text kept beside its connection; when the text changes, the old
 * and new texts are compared and the difference is sent as one update, removal or insertion.
 * Selection changes are sent on their own, with the cursor position. Events go out only while
 * accessibility is active.
 */
#include "controls/accessible_text.h"

#include <QAccessible>
#include <QQuickItem>
#include <private/qquicktextedit_p.h>
#include <private/qquicktextinput_p.h>

#include <memory>

namespace vx {
namespace {

// What changed between two texts, as one replaced stretch.
struct TextChange {
    int position = 0;
    QString removed, inserted;
};

// Skips the common start, then the common end. The end scan stops where the start scan stopped, so
// no character is counted twice: "aa" to "aaa" gives position 2, nothing removed, "a" inserted.
// Equal texts give two empty strings, for which no event is sent.
TextChange changeBetween(const QString& before, const QString& after) {
    qsizetype start = 0;
    while (start < before.size() && start < after.size() && before[start] == after[start])
        ++start;
    qsizetype end = 0;
    while (end < before.size() - start && end < after.size() - start &&
           before[before.size() - 1 - end] == after[after.size() - 1 - end])
        ++end;
    return {static_cast<int>(start), before.mid(start, before.size() - start - end),
            after.mid(start, after.size() - start - end)};
}

void tellOfText(QQuickItem* item, const QString& before, const QString& after) {
    if (!QAccessible::isActive())
        return;
    const TextChange change = changeBetween(before, after);
    if (!change.removed.isEmpty() && !change.inserted.isEmpty()) {
        QAccessibleTextUpdateEvent event(item, change.position, change.removed, change.inserted);
        QAccessible::updateAccessibility(&event);
    } else if (!change.removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(item, change.position, change.removed);
        QAccessible::updateAccessibility(&event);
    } else if (!change.inserted.isEmpty()) {
        QAccessibleTextInsertEvent event(item, change.position, change.inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void tellOfSelection(QQuickItem* item, int start, int end) {
    if (!QAccessible::isActive())
        return;
    QAccessibleTextSelectionEvent event(item, start, end);
    // The cursor can be at either end of the selection, so its position is read from the item.
    event.setCursorPosition(item->property("cursorPosition").toInt());
    QAccessible::updateAccessibility(&event);
}

template <typename TextItem> void watch(TextItem* item) {
    // The signal does not carry the old text. The copy lives as long as the connection, and is
    // renewed even while no reader listens, so a later comparison starts from the right text.
    auto last = std::make_shared<QString>(item->text());
    QObject::connect(item, &TextItem::textChanged, item, [item, last] {
        const QString now = item->text();
        tellOfText(item, *last, now);
        *last = now;
    });
    QObject::connect(item, &TextItem::selectedTextChanged, item, [item] {
        tellOfSelection(item, item->selectionStart(), item->selectionEnd());
    });
}

} // namespace

void tellReadersOfTextChanges(QQuickItem* item) {
    // Qt asks again for an item whose interface its cache dropped: the item
    // keeps one set of connections, or the reader would hear each change
    // that often.
    static constexpr char kTold[] = "_vxReaderToldOfText";
    if (item->property(kTold).toBool())
        return;
    if (auto* input = qobject_cast<QQuickTextInput*>(item)) {
        item->setProperty(kTold, true);
        watch(input);
    } else if (auto* edit = qobject_cast<QQuickTextEdit*>(item)) {
        item->setProperty(kTold, true);
        watch(edit);
    }
}

} // namespace vx
