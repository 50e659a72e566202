import QtQuick
import QtQuick.Controls.Material
import Vexalon.Controls

// A row's address, with the green dot when it answered ICMP.
Row {
    id: cell

    property string ip
    property bool responding

    spacing: Theme.space
    Accessible.role: Accessible.StaticText
    Accessible.name: responding ? "Answered ICMP, " + ip : ip

    Rectangle {
        objectName: "replyDot"
        visible: cell.responding
        width: 12
        height: 12
        radius: Theme.cornerSmall
        color: Theme.replied
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
    }

    TextEdit {
        objectName: "address"
        text: cell.ip
        readOnly: true
        selectByMouse: true
        color: cell.Material.foreground
        selectionColor: cell.Material.accent
        font.pixelSize: Theme.textBody
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
    }
}
