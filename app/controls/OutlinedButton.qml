import QtQuick
import QtQuick.Controls.Material
import Vexalon.Controls

// A button drawn as an outline in the accent colour.
Button {
    id: button

    flat: true
    font.capitalization: Font.MixedCase
    Accessible.name: text

    background: Rectangle {
        implicitHeight: Theme.controlHeight
        implicitWidth: 64
        radius: Theme.cornerPill
        color: button.down ? Theme.accentTint(0.18)
                           : button.hovered ? Theme.accentTint(0.08) : "transparent"
        border.width: 1
        border.color: button.enabled ? Theme.accent : Theme.white(0.2)
    }

    FocusRing {}
}
