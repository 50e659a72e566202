import QtQuick
import QtQuick.Controls.Material
import Vexalon.Controls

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
    implicitHeight: label.implicitHeight + 2 * Theme.spaceRoomy
    radius: Theme.cornerNotice
    color: Theme.noticeBackground
    // A notification, not an alert: Orca speaks the one that appears, not the other.
    Accessible.role: Accessible.Notification
    Accessible.name: label.text

    Label {
        id: label
        objectName: "noticeText"
        anchors.fill: parent
        anchors.margins: Theme.spaceRoomy
        color: Theme.page
        wrapMode: Text.Wrap
    }

    Timer {
        id: timer
        interval: 4000
        onTriggered: notice.visible = false
    }
}
