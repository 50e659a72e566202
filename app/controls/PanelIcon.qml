import QtQuick
import Vexalon.Controls

// The square tile, as high as a button, with a panel's icon.
Rectangle {
    property url source

    implicitWidth: Theme.controlHeight
    implicitHeight: Theme.controlHeight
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
