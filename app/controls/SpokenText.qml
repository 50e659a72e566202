import QtQuick

// Text that a screen reader speaks as soon as it appears, wherever the focus
// is; hidden while it is empty. Orca speaks an object that starts showing
// only when it is a notification (an alert that appears stays silent), and a
// Label would report itself as a label whatever role it is given: so a Text
// with the notification role. A new text shows it afresh, so that is spoken
// too.
Text {
    id: spoken

    function show() {
        visible = false
        // Named before it shows: a reader reads the name it last heard of
        // when it hears the object appear.
        Accessible.name = text
        visible = text !== ""
    }

    visible: false
    onTextChanged: show()
    Component.onCompleted: show()
    Accessible.role: Accessible.Notification
}
