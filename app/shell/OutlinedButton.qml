import QtQuick
import QtQuick.Controls.Material

// A button drawn as an outline in the accent colour.
Button {
    id: button

    flat: true
    font.capitalization: Font.MixedCase
    Accessible.name: text

    background: Rectangle {
        implicitHeight: 40
        implicitWidth: 64
        radius: 20
        color: button.down ? Qt.rgba(0.39, 0.87, 0.81, 0.18)
                           : button.hovered ? Qt.rgba(0.39, 0.87, 0.81, 0.08) : "transparent"
        border.width: 1
        border.color: button.enabled ? "#64DFCE" : Qt.rgba(1, 1, 1, 0.2)
    }

    FocusRing {}
}
