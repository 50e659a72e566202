import QtQuick
import QtQuick.Controls.Material
import Vexalon.Controls

// The theme's text field: a labelled field with an outlined border.
TextField {
    id: field

    property string label

    topPadding: Theme.spaceLabel
    bottomPadding: Theme.spaceRelaxed
    leftPadding: Theme.spaceMedium
    rightPadding: Theme.spaceMedium
    placeholderText: ""
    Accessible.name: label

    background: Rectangle {
        implicitHeight: Theme.fieldHeight
        radius: Theme.cornerSmall
        color: "transparent"
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? field.Material.accent
                                        : Theme.white(field.enabled ? 0.45 : 0.2)

        Label {
            x: 12
            y: 5
            text: field.label
            font.pixelSize: Theme.textSmall
            color: field.activeFocus ? field.Material.accent : Theme.resting
        }
    }

    // The accent border alone changes too little to follow Tab.
    FocusRing {}
}
