import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vexalon.Controls
import Vexalon.Network

// The Your network panel: the local interfaces and their addresses,
// gateways, DHCP and DNS, read when the panel is first expanded.
FeaturePanel {
    id: panel

    readonly property alias panelState: panelState

    icon: Icons.hub
    title: "Your network"
    subtitle: "Local interface, IP, subnet, gateway, DHCP and DNS"
    onExpandedChanged: if (expanded) panelState.noteExpanded()

    NetworkPanelState { id: panelState }

    // A read that succeeds is spoken with its time, as a failed one is by its
    // error: Refresh keeps the focus and the details change out of sight.
    property bool wasRefreshing: false
    Connections {
        target: panel.panelState
        function onChanged() {
            const ended = panel.wasRefreshing && !panel.panelState.refreshing
            panel.wasRefreshing = panel.panelState.refreshing
            if (!ended || panel.panelState.error !== "")
                return
            panel.refreshSpeaker.text = ""
            panel.refreshSpeaker.text = panel.panelState.refreshedLine
        }
    }
    readonly property Item refreshSpeaker: SpokenText {
        parent: panel
        objectName: "refreshOutcome"
        width: 0
        height: 0
        color: "transparent"
    }

    ColumnLayout {
        id: body

        Layout.fillWidth: true
        spacing: Theme.space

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
                leftPadding: Theme.spaceMedium
                rightPadding: picker.indicator.width + Theme.space
                topPadding: Theme.spaceWide
                verticalAlignment: Text.AlignVCenter
                text: picker.displayText
                // Names come from the system, where anyone may have chosen them
                // (a Wi-Fi network's name): shown as they are, never as markup.
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            Label {
                x: Theme.spaceMedium
                y: Theme.spaceTight
                text: "Selected interface"
                font.pixelSize: Theme.textSmall
                color: Theme.muted
            }
        }

        Item { Layout.preferredHeight: Theme.spaceTight; visible: detailRows.count > 0 }

        Repeater {
            id: detailRows
            model: panelState.details
            delegate: ColumnLayout {
                id: detail
                required property var modelData
                Layout.fillWidth: true
                spacing: Theme.spaceHairline
                Label {
                    objectName: "detailLabel"
                    Layout.fillWidth: true
                    text: detail.modelData.label
                    font.bold: true
                }
                // Read as "label: value".
                CopyableText {
                    objectName: "detail:" + detail.modelData.label
                    Layout.fillWidth: true
                    font: Application.font
                    color: Material.foreground
                    text: detail.modelData.value
                    Accessible.name: detail.modelData.label
                }
            }
        }

        Label {
            objectName: "interfaceNote"
            Layout.fillWidth: true
            visible: text !== ""
            wrapMode: Text.Wrap
            font.pixelSize: Theme.textSmall
            color: Theme.muted
            // The host's remark, shown as written: a Label would take markup in it as rich text.
            textFormat: Text.PlainText
            text: panelState.note
        }

        Item { Layout.preferredHeight: Theme.spaceTight }

        Label {
            objectName: "networkFooter"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.pixelSize: Theme.textSmall
            color: Theme.muted
            text: "Local OS information only; no public-IP lookup. Interface selection updates the subnet suggestion; scans still follow OS routing. Missing DHCP information does not prove static configuration."
        }

        Label {
            objectName: "refreshedLine"
            Layout.fillWidth: true
            visible: text !== ""
            font.pixelSize: Theme.textSmall
            color: Theme.muted
            text: panelState.refreshedLine
        }
    }
}
