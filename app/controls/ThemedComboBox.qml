import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vexalon.Controls

// A drop-down whose open list reads like the page. The list opens in the
// window's overlay, outside the themed page: the style's own list background
// then takes the light theme (a white box behind light entries), and without
// a GPU its shadow layer draws nothing at all. So the list gets the dark
// theme and a plain background of its own.
// The closed field is outlined like the text fields, so it reads as a control
// on the page.
ComboBox {
    id: box

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: box.Material.buttonHeight
        radius: Theme.cornerSmall
        color: box.hovered ? Theme.white(0.04) : "transparent"
        border.width: 1
        border.color: Theme.white(box.enabled ? 0.45 : 0.2)
    }

    FocusRing {}

    popup.Material.theme: Material.Dark
    popup.Material.accent: box.Material.accent
    popup.background: Rectangle {
        radius: Theme.cornerTiny
        color: Theme.listBackground
        border.width: 1
        border.color: Theme.accentTint(0.45)
    }
    // A reader follows the arrows through the open list, though the keyboard
    // focus stays on the drop-down, and comes back to it when the list closes.
    AccessibleStates.focused: activeFocus && !popup.visible
    // A value the arrows choose while the list is closed is spoken: a reader
    // hears no change of a drop-down's value otherwise. Cleared first, so the
    // same value chosen again is spoken again.
    onDisplayTextChanged: {
        if (!activeFocus || popup.visible)
            return
        valueSpeaker.text = ""
        valueSpeaker.text = displayText
    }
    SpokenText {
        id: valueSpeaker
        objectName: "comboValue"
        parent: box.Overlay.overlay
        width: 0
        height: 0
        color: "transparent"
    }
    // Entries' objects are named this followed by their value (valueRole),
    // for finding them from outside; unnamed when it is empty.
    property string entryObjectNamePrefix: ""

    // The style's entry, with the reader's focus while it is under the arrows.
    // Its text is shown as written: entries may hold names from the system,
    // where anyone may have chosen them (a Wi-Fi network's name), never markup.
    delegate: MenuItem {
        id: entry

        // Qt 6.4's qmllint does not follow this file's ids into a delegate,
        // which sees them at run time (6.5's ComponentBehavior pragma lets it
        // check them); the entry reads the box through these two.
        readonly property ComboBox comboBox: box // qmllint disable unqualified
        readonly property string namePrefix: box.entryObjectNamePrefix // qmllint disable unqualified
        // Not modelData: a list model with several roles has none, and a
        // delegate that requires it could not be made for such a model.
        required property var model
        required property int index

        readonly property var entryValue: comboBox.valueRole ? (Array.isArray(comboBox.model) ? model.modelData[comboBox.valueRole]
                                                                                              : model[comboBox.valueRole])
                                                             : model.modelData

        objectName: namePrefix !== "" ? namePrefix + entryValue : ""
        width: ListView.view.width
        text: comboBox.textRole ? (Array.isArray(comboBox.model) ? model.modelData[comboBox.textRole] : model[comboBox.textRole])
                                : model.modelData
        font.capitalization: Font.MixedCase
        Material.foreground: comboBox.currentIndex === index ? ListView.view.contentItem.Material.accent
                                                             : ListView.view.contentItem.Material.foreground
        highlighted: comboBox.highlightedIndex === index
        hoverEnabled: comboBox.hoverEnabled
        contentItem: Text {
            text: entry.text
            font: entry.font
            color: entry.enabled ? entry.Material.foreground : entry.Material.hintTextColor
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        // From when the list is open, so the entry it opens on is heard too.
        AccessibleStates.focused: highlighted && comboBox.popup.opened
    }
}
