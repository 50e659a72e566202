import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vexalon

// The results of the sweep: heading with the export buttons, the tallies,
// the status, the progress, and the empty state or the table.
Column {
    id: section

    required property SweepPageState pageState
    readonly property color muted: Qt.rgba(1, 1, 1, 0.68)
    readonly property var columnWidths: [230, 260, 180, 200]

    spacing: 10

    Flow {
        width: parent.width
        spacing: 12

        // A Text, not a Label: a Label reports itself as plain text.
        Text {
            objectName: "heading"
            color: Material.foreground
            text: section.pageState.heading
            font.pixelSize: 22
            font.weight: Font.DemiBold
            height: 40
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        OutlinedButton {
            objectName: "saveCsvButton"
            text: "Save CSV"
            icon.source: "icons/download.svg"
            enabled: section.pageState.canExport
            onClicked: section.pageState.saveCsv()
            Accessible.onPressAction: if (enabled) section.pageState.saveCsv()
        }
        OutlinedButton {
            objectName: "shareCsvButton"
            text: section.pageState.shareLabel
            icon.source: "icons/share.svg"
            enabled: section.pageState.canExport
            onClicked: section.pageState.shareCsv()
            Accessible.onPressAction: if (enabled) section.pageState.shareCsv()
        }
    }

    Connections {
        target: section.pageState
        function onShareConfirmationRequested() { shareConfirmation.open() }
    }

    // Asks before a copy of the results may leave the device.
    Dialog {
        id: shareConfirmation
        objectName: "shareConfirmation"

        property bool confirmed: false

        parent: Overlay.overlay
        // The overlay lies outside the themed page, so the theme is given here.
        Material.theme: Material.Dark
        Material.accent: section.Material.accent
        anchors.centerIn: parent
        contentWidth: 460
        modal: true
        title: "Share this CSV?"
        onAboutToShow: confirmed = false
        onAccepted: confirmed = true
        // Every way of closing other than the share button answers no.
        onClosed: section.pageState.answerShareConfirmation(confirmed)

        contentItem: Label {
            objectName: "shareConfirmationText"
            wrapMode: Text.Wrap
            text: "Sharing transfers this spreadsheet outside VX and may send it off this device. It contains the displayed IP addresses, device names, MAC addresses and scan metadata. Choose the app and recipient in the system menu, then decide whether to send. VX does not send messages automatically."
        }

        footer: DialogButtonBox {
            Button {
                objectName: "shareCancelButton"
                text: "Cancel"
                flat: true
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Accessible.onPressAction: shareConfirmation.reject()
            }
            Button {
                objectName: "shareConfirmButton"
                text: "Open share menu"
                flat: true
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Accessible.onPressAction: shareConfirmation.accept()
            }
        }
    }

    Label {
        objectName: "countsLine"
        width: parent.width
        wrapMode: Text.Wrap
        text: section.pageState.countsLine
    }

    Label {
        objectName: "failureLine"
        width: parent.width
        wrapMode: Text.Wrap
        visible: text !== ""
        color: "#FFB74D"
        text: section.pageState.failureLine
    }

    CopyableText {
        objectName: "permissionHint"
        width: parent.width
        color: section.muted
        text: section.pageState.permissionHint
    }

    Label {
        objectName: "statusLine"
        width: parent.width
        wrapMode: Text.Wrap
        text: section.pageState.statusLine
    }

    // Spoken when a sweep ends; the lines here show the same on screen.
    // Of no size, so the column leaves no room for it.
    SpokenText {
        objectName: "sweepOutcome"
        width: 0
        height: 0
        color: "transparent"
        text: section.pageState.outcome
    }

    ProgressBar {
        objectName: "progressBar"
        width: parent.width
        visible: section.pageState.scanning
        from: 0
        to: 1
        value: section.pageState.progress
        Accessible.name: "Sweep progress"
    }

    Row {
        objectName: "emptyState"
        visible: section.pageState.respondingCount === 0
        width: parent.width
        spacing: 12
        topPadding: 8

        Image {
            source: "icons/hub.svg"
            sourceSize: Qt.size(64, 64)
            width: 32
            height: 32
            Accessible.ignored: true
        }
        Column {
            width: parent.width - 44
            spacing: 4
            Label {
                objectName: "emptyStateText"
                width: parent.width
                wrapMode: Text.Wrap
                text: section.pageState.emptyStateText
            }
            Label {
                objectName: "emptyStateDetail"
                width: parent.width
                wrapMode: Text.Wrap
                visible: text !== ""
                color: section.muted
                text: section.pageState.emptyStateDetail
            }
        }
    }

    Label {
        objectName: "legend"
        visible: section.pageState.respondingCount > 0
        width: parent.width
        wrapMode: Text.Wrap
        color: section.muted
        text: "Green dot means device answered ICMP."
    }

    // Scrolls sideways when the page is narrower than the columns.
    Flickable {
        id: table
        objectName: "resultsTable"
        visible: section.pageState.respondingCount > 0
        width: parent.width
        height: tableColumn.height
        contentWidth: Math.max(width, tableColumn.width)
        contentHeight: tableColumn.height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.horizontal: ScrollBar {}

        Column {
            id: tableColumn
            width: section.columnWidths.reduce((a, b) => a + b, 0)

            Row {
                height: 40
                Repeater {
                    model: ["IP address", "Device name", "MAC address", "Status"]
                    Label {
                        required property string modelData
                        required property int index
                        width: section.columnWidths[index]
                        height: 40
                        verticalAlignment: Text.AlignVCenter
                        text: modelData
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.ColumnHeader
                        Accessible.name: modelData
                    }
                }
            }
            Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.15) }

            ListView {
                id: rows
                objectName: "resultsRows"
                width: parent.width
                // Long result lists scroll inside the table, so only the rows
                // in view exist as items.
                height: Math.min(contentHeight, 44 * 12)
                interactive: contentHeight > height
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: section.pageState.respondingRows
                ScrollBar.vertical: ScrollBar {}

                delegate: Row {
                    id: tableRow
                    required property string ip
                    required property string deviceName
                    required property string nameSource
                    required property string status
                    required property bool responding
                    height: 44
                    Accessible.role: Accessible.Row

                    ReplyAddress {
                        width: section.columnWidths[0]
                        height: 44
                        ip: tableRow.ip
                        responding: tableRow.responding
                    }
                    Label {
                        objectName: "deviceName"
                        width: section.columnWidths[1]
                        height: 44
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        text: tableRow.deviceName
                        textFormat: Text.PlainText
                        HoverHandler { id: nameHover }
                        ToolTip.visible: nameHover.hovered
                        ToolTip.text: tableRow.nameSource
                        Accessible.name: (text === "" ? "No device name" : text) + ", " + tableRow.nameSource
                        // The tooltip's text, for a reader.
                        Accessible.description: ToolTip.text
                    }
                    Item {
                        objectName: "macCell"
                        width: section.columnWidths[2]
                        height: 44
                        HoverHandler { id: macHover }
                        ToolTip.visible: macHover.hovered
                        ToolTip.text: "Unavailable"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "MAC address unavailable"
                        Accessible.description: ToolTip.text
                    }
                    Label {
                        width: section.columnWidths[3]
                        height: 44
                        verticalAlignment: Text.AlignVCenter
                        text: tableRow.status
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }
}
