import QtQuick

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
    font.pixelSize: 13
    selectionColor: Qt.rgba(0.39, 0.87, 0.81, 0.35)
    selectedTextColor: "#FFFFFF"
    visible: text !== ""

    Keys.onPressed: event => {
        if (event.matches(StandardKey.Copy) && copyable.selectedText === "") {
            copyable.selectAll()
            copyable.copy()
            copyable.deselect()
            event.accepted = true
        }
    }

    // A read-only text field to a screen reader: its name, then the text.
    Accessible.role: Accessible.EditableText
    Accessible.readOnly: true
    Accessible.multiLine: true
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 4
        color: "transparent"
        border.width: 2
        border.color: "#64DFCE"
        visible: copyable.activeFocus
    }
}
