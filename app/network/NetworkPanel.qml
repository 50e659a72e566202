import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vexalon

// The body of the Your network panel.
ColumnLayout {
    id: panel

    readonly property alias panelState: panelState

    spacing: 8

    NetworkPanelState { id: panelState }

    Button {
        objectName: "refreshButton"
        Layout.alignment: Qt.AlignLeft
        flat: true
        text: panelState.refreshLabel
        icon.source: "icons/refresh.svg"
        font.capitalization: Font.MixedCase
        enabled: !panelState.refreshing
        Accessible.name: text
        Accessible.onPressAction: if (enabled) panelState.refresh()
        onClicked: panelState.refresh()
        FocusRing {}
    }

    SpokenText {
        objectName: "networkError"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: Theme.error
        text: panelState.error
    }

    Label {
        objectName: "networkEmpty"
        Layout.fillWidth: true
        visible: panelState.showsEmpty
        wrapMode: Text.Wrap
        text: "No interface details exposed by the OS."
    }

    ThemedComboBox {
        id: picker
        objectName: "interfacePicker"
        Layout.fillWidth: true
        visible: panelState.interfaceEntries.length > 0
        model: panelState.interfaceEntries
        textRole: "text"
        valueRole: "value"
        entryObjectNamePrefix: "interfaceOption_"
        currentIndex: panelState.selectedIndex
        font.capitalization: Font.MixedCase
        Accessible.name: "Selected interface"
        Accessible.onPressAction: popup.open()
        // A pick sets currentIndex itself; bind it to the state again.
        onActivated: (index) => {
            panelState.choose(index)
            currentIndex = Qt.binding(() => panelState.selectedIndex)
        }

        contentItem: Label {
            leftPadding: 12
            rightPadding: picker.indicator.width + 8
            topPadding: 16
            verticalAlignment: Text.AlignVCenter
            text: picker.displayText
            // Names come from the system, where anyone may have chosen them
            // (a Wi-Fi network's name): shown as they are, never as markup.
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
        Label {
            x: 12
            y: 4
            text: "Selected interface"
            font.pixelSize: 12
            color: Theme.muted
        }
    }

    Item { Layout.preferredHeight: 4; visible: detailRows.count > 0 }

    Repeater {
        id: detailRows
        model: panelState.details
        delegate: ColumnLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "detailLabel"
                Layout.fillWidth: true
                text: modelData.label
                font.bold: true
            }
            // Read as "label: value".
            CopyableText {
                objectName: "detail:" + modelData.label
                Layout.fillWidth: true
                font: Qt.application.font
                color: panel.Material.foreground
                text: modelData.value
                Accessible.name: modelData.label
            }
        }
    }

    Label {
        objectName: "interfaceNote"
        Layout.fillWidth: true
        visible: text !== ""
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Theme.muted
        // The host's remark, shown as written: a Label would take markup in it as rich text.
        textFormat: Text.PlainText
        text: panelState.note
    }

    Item { Layout.preferredHeight: 4 }

    Label {
        objectName: "networkFooter"
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Theme.muted
        text: "Local OS information only; no public-IP lookup. Interface selection updates the subnet suggestion; scans still follow OS routing. Missing DHCP information does not prove static configuration."
    }

    Label {
        objectName: "refreshedLine"
        Layout.fillWidth: true
        visible: text !== ""
        font.pixelSize: 12
        color: Theme.muted
        text: panelState.refreshedLine
    }
}
