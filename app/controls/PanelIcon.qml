import QtQuick
import Vexalon.Controls

// The 40 by 40 tile with a panel's icon.
Rectangle {
    property url source

    implicitWidth: 40
    implicitHeight: 40
    radius: Theme.cornerIcon
    color: Theme.accentTint(0.14)

    Image {
        anchors.centerIn: parent
        width: 24
        height: 24
        sourceSize.width: 48
        sourceSize.height: 48
        source: parent.source
        Accessible.ignored: true
    }
}
