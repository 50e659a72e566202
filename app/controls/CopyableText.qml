import QtQuick
import Vexalon.Controls

// Text that the user can select and copy, with the mouse or from the
// keyboard: it takes the focus by Tab, Shift with the arrows selects, and
// Ctrl+C copies the selection, or the whole text when nothing is selected.
// Muted and small unless the user of it says otherwise.
TextEdit {
    id: copyable

    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    activeFocusOnTab: true
    // The caret shows where Shift with the arrows starts selecting.
    cursorVisible: activeFocus
    persistentSelection: false
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font.pixelSize: Theme.textNote
    selectionColor: Theme.accentTint(0.35)
    selectedTextColor: Theme.white(1)
    visible: text !== ""

    Keys.onPressed: event => {
        if (event.matches(StandardKey.Copy) && copyable.selectedText === "") {
            copyable.selectAll()
            copyable.copy()
            copyable.deselect()
            event.accepted = true
        }
    }

    // A read-only text field to a screen reader, read by its text. It takes
    // no name from the text, or a reader would say it twice: a user names it
    // by its label where one shows, as Your network does by its row's label.
    Accessible.role: Accessible.EditableText
    Accessible.readOnly: true
    Accessible.multiLine: true

    // The focus came from a click, not from the keyboard or a reader: the
    // click selects text and shows no focus ring, as the controls do.
    property bool focusByPointer: false
    readonly property bool visualFocus: activeFocus && !focusByPointer
    onActiveFocusChanged: if (!activeFocus) focusByPointer = false

    // Sees each press before the text does, and takes nothing from it.
    PointHandler {
        onActiveChanged: if (active) copyable.focusByPointer = true
    }

    // The text's own shape has square corners; the ring's round off outside it.
    FocusRing {
        objectName: "focusRing"
        shapeRadius: 0
    }
}
