import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vexalon.Controls
import Vexalon.Sweep

// The Discover your subnet panel: the subnet to sweep, and the sweep's start
// and cancel. Its results are shown by ResultsSection.
FeaturePanel {
    id: panel

    readonly property alias subnetTarget: subnetTarget
    readonly property alias sweepState: sweepState
    // An export of the results under way holds new sweeps back.
    property bool exporting: false

    icon: Icons.radar
    title: "Discover your subnet"
    subtitle: "Check addresses, review device details, and export results."
    expanded: true

    SubnetTargetState { id: subnetTarget }

    // Heard, not seen: the field shows its new text itself.
    readonly property Item subnetSpeaker: SpokenText {
        parent: panel
        objectName: "usedSubnet"
        width: 0
        height: 0
        color: "transparent"
    }

    SweepState {
        id: sweepState
        target: subnetTarget
        exporting: panel.exporting
    }

    Column {
        Layout.fillWidth: true
        spacing: Theme.spaceRelaxed

        OutlinedTextField {
            id: field
            objectName: "subnetField"
            width: parent.width
            label: "IPv4 subnet / CIDR"
            text: subnetTarget.subnetText
            enabled: !sweepState.scanning
            // Return here starts the sweep: its Cancel takes the focus.
            FocusHandOver.to: cancelButton
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin
            onTextEdited: subnetTarget.edit(text)
            onAccepted: if (sweepState.canScan) sweepState.start()
            // Read with the field when it takes the focus.
            Accessible.description: subnetTarget.subnetError
        }

        Label {
            objectName: "subnetHelp"
            width: parent.width
            visible: subnetTarget.subnetError === ""
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            text: "Network address / prefix, not device IP. /22–/32; /31 and /32 include every address."
            color: Theme.muted
            font.pixelSize: Theme.textNote
        }

        // In place of the explanatory line while there is an error.
        SpokenText {
            objectName: "subnetError"
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            text: subnetTarget.subnetError
            color: Theme.error
            font.pixelSize: Theme.textNote
        }

        Label {
            objectName: "detectedLine"
            width: parent.width
            wrapMode: Text.Wrap
            text: subnetTarget.detectedLine
        }

        Label {
            objectName: "tooLargeLine"
            width: parent.width
            wrapMode: Text.Wrap
            visible: subnetTarget.tooLarge
            color: Theme.warning
            text: "This subnet exceeds the 1,022-address limit. Enter a smaller authorized range (/22–/32)."
        }

        Button {
            id: useCurrentButton
            objectName: "useCurrentSubnet"
            flat: true
            text: "Use current subnet"
            font.capitalization: Font.MixedCase
            enabled: !sweepState.scanning
            FocusHandOver.to: cancelButton
            Accessible.name: text
            Accessible.onPressAction: if (enabled) subnetTarget.useCurrentSubnet()
            onClicked: subnetTarget.useCurrentSubnet()
            FocusRing {}

            // A reader speaks changes only of the control it is on: the
            // field's new text, put there by this button, is spoken with the
            // field's label while the button keeps the focus.
            Connections {
                target: subnetTarget
                function onSubnetTextChanged() {
                    if (!useCurrentButton.activeFocus)
                        return
                    panel.subnetSpeaker.text = ""
                    panel.subnetSpeaker.text = field.label + ": " + subnetTarget.subnetText
                }
            }
        }

        Label {
            objectName: "sweepNote"
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: Theme.textNote
            color: Theme.muted
            text: "Native ICMP and local hosts-file aliases only; no DNS queries. MAC lookup is unavailable in this prototype. Local network access may require OS permission."
        }

        Flow {
            width: parent.width
            spacing: Theme.spaceMedium

            FilledButton {
                id: scanButton
                objectName: "scanButton"
                text: "Scan subnet"
                icon.source: Icons.radar
                enabled: sweepState.canScan
                // The sweep's Cancel takes the focus while it runs, and gives it
                // back at its end.
                FocusHandOver.to: cancelButton
                Accessible.onPressAction: if (enabled) sweepState.start()
                onClicked: sweepState.start()
            }

            OutlinedButton {
                id: cancelButton
                objectName: "cancelButton"
                text: "Cancel"
                icon.source: Icons.stop
                visible: sweepState.scanning
                FocusHandOver.to: scanButton
                Accessible.onPressAction: sweepState.cancel()
                onClicked: sweepState.cancel()
            }
        }

        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Scan only networks you own or have permission to test."
        }
    }
}
