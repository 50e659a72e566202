import QtQuick
import Vexalon
import QtQuick.Controls.Material

// A message at the bottom of the screen that goes away after 4 seconds.
Rectangle {
    id: notice

    property alias text: label.text

    function show(message) {
        // The same message again is a new notice: it appears anew, so that a
        // reader, which speaks a notice as it appears, says it again.
        visible = false
        label.text = message
        visible = true
        timer.restart()
    }

    visible: false
    width: Math.min(parent ? parent.width - 48 : 560, 560)
    implicitHeight: label.implicitHeight + 28
    radius: 8
    color: Theme.noticeBackground
    // A notification, not an alert: Orca speaks the one that appears, not the other.
    Accessible.role: Accessible.Notification
    Accessible.name: label.text

    Label {
        id: label
        objectName: "noticeText"
        anchors.fill: parent
        anchors.margins: 14
        color: Theme.page
        wrapMode: Text.Wrap
    }

    Timer {
        id: timer
        interval: 4000
        onTriggered: notice.visible = false
    }
}
