import QtQuick
import QtQuick.Controls.Material
import Vexalon

// The body of the Discover your subnet panel.
Column {
    id: panel

    required property SweepPageState pageState

    spacing: 10

    OutlinedTextField {
        id: field
        objectName: "subnetField"
        width: parent.width
        label: "IPv4 subnet / CIDR"
        text: panel.pageState.subnetText
        enabled: !panel.pageState.scanning
        // Return here starts the sweep: its Cancel takes the focus.
        FocusHandOver.to: cancelButton
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin
        onTextEdited: panel.pageState.edit(text)
        onAccepted: if (panel.pageState.canScan) panel.pageState.start()
        // Read with the field when it takes the focus.
        Accessible.description: panel.pageState.subnetError
    }

    Label {
        objectName: "subnetHelp"
        width: parent.width
        visible: panel.pageState.subnetError === ""
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        text: "Network address / prefix, not device IP. /22–/32; /31 and /32 include every address."
        color: Theme.muted
        font.pixelSize: 13
    }

    // In place of the explanatory line while there is an error.
    SpokenText {
        objectName: "subnetError"
        width: parent.width
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        text: panel.pageState.subnetError
        color: Theme.error
        font.pixelSize: 13
    }

    Label {
        objectName: "detectedLine"
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.pageState.detectedLine
    }

    Label {
        objectName: "tooLargeLine"
        width: parent.width
        wrapMode: Text.Wrap
        visible: panel.pageState.tooLarge
        color: Theme.warning
        text: "This subnet exceeds the 1,022-address limit. Enter a smaller authorized range (/22–/32)."
    }

    Button {
        objectName: "useCurrentSubnet"
        flat: true
        text: "Use current subnet"
        font.capitalization: Font.MixedCase
        enabled: !panel.pageState.scanning
        FocusHandOver.to: cancelButton
        Accessible.name: text
        Accessible.onPressAction: if (enabled) panel.pageState.useCurrentSubnet()
        onClicked: panel.pageState.useCurrentSubnet()
        FocusRing {}
    }

    Label {
        objectName: "sweepNote"
        width: parent.width
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.muted
        text: "Native ICMP and local hosts-file aliases only; no DNS queries. MAC lookup is unavailable in this prototype. Local network access may require OS permission."
    }

    Flow {
        width: parent.width
        spacing: 12

        FilledButton {
            id: scanButton
            objectName: "scanButton"
            text: "Scan subnet"
            icon.source: "icons/radar.svg"
            enabled: panel.pageState.canScan
            // The sweep's Cancel takes the focus while it runs, and gives it
            // back at its end.
            FocusHandOver.to: cancelButton
            Accessible.onPressAction: if (enabled) panel.pageState.start()
            onClicked: panel.pageState.start()
        }

        OutlinedButton {
            id: cancelButton
            objectName: "cancelButton"
            text: "Cancel"
            icon.source: "icons/stop.svg"
            visible: panel.pageState.scanning
            FocusHandOver.to: scanButton
            Accessible.onPressAction: panel.pageState.cancel()
            onClicked: panel.pageState.cancel()
        }
    }

    Label {
        width: parent.width
        wrapMode: Text.Wrap
        text: "Scan only networks you own or have permission to test."
    }
}
