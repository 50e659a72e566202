import QtQuick

// A muted note that the user can select and copy, for text that holds a
// command to run.
TextEdit {
    readOnly: true
    selectByMouse: true
    persistentSelection: false
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font.pixelSize: 13
    selectionColor: Qt.rgba(0.39, 0.87, 0.81, 0.35)
    selectedTextColor: "#FFFFFF"
    visible: text !== ""
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
