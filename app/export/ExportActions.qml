import QtQml.Models
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vexalon.Controls
import Vexalon.Sweep
import Vexalon.Export

// Save CSV and Share CSV for a sweep's results, and the confirmation a share
// asks for before a copy may leave the device.
Row {
    id: actions

    required property SweepState sweep
    // The item whose area the share menu is placed by.
    property Item shareAnchor: actions
    readonly property alias exportState: exportState

    // Every save and share ends with a notice for the user.
    signal notice(string message)

    spacing: Theme.spaceMedium

    ExportState {
        id: exportState
        sweep: actions.sweep
        shareAnchor: actions.shareAnchor
        onNotice: message => actions.notice(message)
    }

    OutlinedButton {
        objectName: "saveCsvButton"
        text: "Save CSV"
        icon.source: "icons/download.svg"
        enabled: exportState.canSave
        onClicked: exportState.saveCsv()
        Accessible.onPressAction: if (enabled) exportState.saveCsv()
    }
    OutlinedButton {
        id: shareButton
        objectName: "shareCsvButton"
        text: exportState.shareLabel
        icon.source: "icons/share.svg"
        enabled: exportState.canShare
        FocusHandOver.to: endShareButton
        onClicked: exportState.shareCsv()
        Accessible.onPressAction: if (enabled) exportState.shareCsv()
    }
    // A share menu or portal dialog may never answer: the user can stop
    // waiting, as Cancel stops a sweep.
    OutlinedButton {
        id: endShareButton
        objectName: "endShareButton"
        text: "Cancel"
        icon.source: Icons.stop
        visible: exportState.sharePending
        FocusHandOver.to: shareButton
        onClicked: exportState.endShare()
        Accessible.onPressAction: exportState.endShare()
    }

    Connections {
        target: exportState
        function onShareConfirmationRequested() { shareConfirmation.open() }
        function onShareTargetsRequested(targets) {
            shareTargets.targets = targets
            shareTargets.open()
        }
    }

    // Asks before a copy of the results may leave the device.
    Dialog {
        id: shareConfirmation
        objectName: "shareConfirmation"

        property bool confirmed: false

        parent: Overlay.overlay
        // The overlay lies outside the themed page, so the theme is given here.
        Material.theme: Material.Dark
        Material.accent: actions.Material.accent
        anchors.centerIn: parent
        contentWidth: 460
        modal: true
        title: "Share this CSV?"
        // Its default button takes the focus: Return confirms, Escape declines.
        // At once, not when the opening animation ends: a key pressed
        // meanwhile must not be undone.
        onAboutToShow: {
            confirmed = false
            confirmButton.forceActiveFocus(Qt.TabFocusReason)
        }
        onAccepted: confirmed = true
        // Every way of closing other than the share button answers no.
        onClosed: exportState.answerShareConfirmation(confirmed)

        contentItem: Label {
            objectName: "shareConfirmationText"
            wrapMode: Text.Wrap
            text: "Sharing transfers this spreadsheet outside VX and may send it off this device. It contains the displayed IP addresses, device names, MAC addresses and scan metadata. Choose the app and recipient in the system menu, then decide whether to send. VX does not send messages automatically."
        }

        footer: DialogButtons {
            Button {
                objectName: "shareCancelButton"
                text: "Cancel"
                flat: true
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: Dialog.RejectRole
                Accessible.onPressAction: shareConfirmation.reject()
                FocusRing {}
            }
            Button {
                id: confirmButton
                objectName: "shareConfirmButton"
                text: "Open share menu"
                flat: true
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: Dialog.AcceptRole
                Accessible.onPressAction: shareConfirmation.accept()
                FocusRing {}
            }
        }
    }

    // The share menu of a system without one of its own, drawn inside the
    // window: a popup window of its own would need an input grab, which a
    // key press or a screen reader's action cannot give, and the compositor
    // would close it at once. Closing it without a pick dismisses the share.
    Menu {
        id: shareTargets
        objectName: "shareTargets"

        property list<string> targets
        property int picked: -1

        function pick(target: int) {
            picked = target
            close()
        }

        parent: Overlay.overlay
        Material.theme: Material.Dark
        Material.accent: actions.Material.accent
        x: Math.round((parent.width - width) / 2)
        y: Math.round((parent.height - height) / 2)
        modal: true
        onAboutToShow: picked = -1
        // The first target takes the focus, so Return opens it at once.
        onOpened: {
            currentIndex = 0
            itemAt(0)?.forceActiveFocus(Qt.TabFocusReason)
        }
        onClosed: exportState.answerShareTarget(picked)

        Instantiator {
            model: shareTargets.targets
            delegate: MenuItem {
                required property string modelData
                required property int index
                objectName: "shareTarget" + index
                text: modelData
                // A reader names the entry by this; its text alone left it unnamed.
                Accessible.name: modelData
                // The file's ids lie out of qmllint's sight inside a delegate.
                onTriggered: shareTargets.picked = index // qmllint disable unqualified
                Accessible.onPressAction: shareTargets.pick(index) // qmllint disable unqualified
                FocusRing {}
            }
            onObjectAdded: (index, object) => shareTargets.insertItem(index, object)
            onObjectRemoved: (index, object) => shareTargets.removeItem(object)
        }
    }
}
