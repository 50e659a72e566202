#pragma once

class QQuickItem;

namespace vx {

// Has a text item (a field, or text that can be read and copied) tell a
// screen reader what changes in it, which Qt Quick 6.4 does not: text put in
// or taken out, by the user or by the program, and the selection. Once per
// item; an item that holds no editable text is left alone.
void tellReadersOfTextChanges(QQuickItem* item);

} // namespace vx
