import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Vexalon.Controls
import Vexalon.Export
import Vexalon.HostPing
import Vexalon.Network
import Vexalon.Sweep
import Vexalon

// The home screen: header, the three panels, the sweep results and the notices.
Item {
    id: page

    readonly property alias subnetTarget: sweepPanel.subnetTarget
    readonly property alias sweepState: sweepPanel.sweepState
    readonly property alias exportState: exportActions.exportState
    readonly property color accent: Theme.accent
    // Where the notice shows: the window's overlay, above the dimming of an
    // open dialog, which would leave it unreadable. The overlay is known once
    // the page is in a window.
    readonly property Item noticeLayer: Window.window ? T.Overlay.overlay as Item : page

    // Keys that no control takes scroll the page, so what lies below the
    // window's edge can be read without a mouse; the focus follows into view.
    focus: true
    Keys.onPressed: event => {
        const line = 48
        const pageStep = Math.max(line, scroller.height - line)
        const toEnd = Math.max(0, scroller.contentHeight - scroller.height)
        let y
        switch (event.key) {
        case Qt.Key_Up: y = scroller.contentY - line; break
        case Qt.Key_Down: y = scroller.contentY + line; break
        case Qt.Key_PageUp: y = scroller.contentY - pageStep; break
        case Qt.Key_PageDown: y = scroller.contentY + pageStep; break
        case Qt.Key_Home: y = 0; break
        case Qt.Key_End: y = toEnd; break
        default: return
        }
        if (event.modifiers & (Qt.AltModifier | Qt.ShiftModifier | Qt.MetaModifier))
            return
        // Up and Down in a text field stay with the field, not the page.
        const focus = page.Window.activeFocusItem
        if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && focus
                && focus.cursorPosition !== undefined && !focus.readOnly)
            return
        scroller.contentY = Math.max(0, Math.min(toEnd, y))
        event.accepted = true
    }

    // What the Your network panel reports (a refresh, an interface the user
    // picks) moves the subnet the sweep suggests.
    Connections {
        target: networkPanel.panelState
        function onNetworkReported(report) { sweepPanel.subnetTarget.receiveNetwork(report) }
    }

    // A row of the results asks for a ping: Ping a Host takes its address.
    Connections {
        target: resultsSection
        function onPingRequested(ip) { hostPingPanel.pingFrom(ip) }
    }

    // A sweep that starts brings its counts and progress into view, below
    // the fold on a laptop's screen; the view follows them while the layout
    // settles and the lines above grow, until the user scrolls elsewhere.
    property bool followingSweep: false
    property bool scrollingToSweep: false
    readonly property bool sweeping: sweepPanel.sweepState.scanning
    readonly property real sweepTop: column.y + resultsSection.y + resultsSection.progressTop
    readonly property real sweepBottom: column.y + resultsSection.y + resultsSection.progressBottom

    function showSweep() {
        if (!followingSweep || !resultsSection.progressShown)
            return
        // Room for the focus frame, as FocusInView leaves.
        const margin = 16
        let y = scroller.contentY
        if (sweepBottom + margin > y + scroller.height)
            y = sweepBottom + margin - scroller.height
        if (sweepTop - margin < y)
            y = sweepTop - margin
        y = Math.max(0, Math.min(scroller.contentHeight - scroller.height, y))
        if (y === scroller.contentY)
            return
        scrollingToSweep = true
        scroller.contentY = y
        scrollingToSweep = false
    }

    onSweepingChanged: {
        followingSweep = sweeping
        showSweep()
    }
    onSweepTopChanged: showSweep()
    onSweepBottomChanged: showSweep()

    Flickable {
        id: scroller
        objectName: "pageScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.spaceSection
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        onContentYChanged: if (!page.scrollingToSweep) page.followingSweep = false
        onContentHeightChanged: page.showSweep()
        onHeightChanged: page.showSweep()

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 2 * Theme.spaceSection, Theme.pageMaxWidth)
            x: (scroller.width - width) / 2
            y: Theme.spaceSection
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceWide

                Image {
                    source: "assets/brand/icon.png"
                    sourceSize.width: 112
                    sourceSize.height: 112
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 56
                    Accessible.ignored: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spaceHairline
                    // A Text, not a Label: a Label reports itself as plain text.
                    Text {
                        objectName: "appTitle"
                        Layout.fillWidth: true
                        color: Material.foreground
                        text: "Vexalon"
                        font.pixelSize: Theme.textTitle
                        font.bold: true
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Label {
                        objectName: "tagline"
                        Layout.fillWidth: true
                        text: "VX  •  Free. Local. Yours."
                        color: page.accent
                    }
                }
                MoreFromTavrelButton {
                    objectName: "moreFromButton"
                    onLinkFailed: notice.show("Could not open the link. Check that a browser is available and try again.")
                }
            }

            Item { Layout.preferredHeight: Theme.spaceLarge }

            NetworkPanel {
                id: networkPanel
                objectName: "networkPanel"
            }

            HostPingPanel {
                id: hostPingPanel
                objectName: "hostPingPanel"
            }

            SweepPanel {
                id: sweepPanel
                objectName: "sweepPanel"
                exporting: exportActions.exportState.exporting
            }

            Item { Layout.preferredHeight: Theme.spaceSection }

            ResultsSection {
                id: resultsSection
                objectName: "resultsSection"
                Layout.fillWidth: true
                sweepState: sweepPanel.sweepState
                viewHeight: scroller.height
                viewTop: scroller.contentY
                focusFollowingView: focusKeeper.following

                actions: ExportActions {
                    id: exportActions
                    objectName: "exportActions"
                    sweep: sweepPanel.sweepState
                    shareAnchor: page
                    onNotice: message => notice.show(message)
                }
            }

            Item { Layout.preferredHeight: Theme.spaceSection }

            Label {
                objectName: "firstNotice"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: Theme.textSmall
                opacity: Theme.noteOpacity
                text: "No ICMP response does not mean a device is offline. Names come only from configured local hosts-file aliases on desktop; other names are unavailable. CSV includes metadata sources, timestamps, and partial-scan status."
            }
            Item { Layout.preferredHeight: Theme.space }
            Label {
                objectName: "secondNotice"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: Theme.textSmall
                opacity: Theme.noteOpacity
                text: "No ads, accounts, subscriptions, analytics or automatic uploads. Subnet discovery performs no DNS lookups. Ping a Host resolves only a hostname you explicitly enter through your OS resolver. Results stay in memory until you export. Share CSV opens the system menu so you can choose an email or messaging app; available attachments depend on that app. Sharing may transfer the file off this device. Temporary share copies become eligible for cleanup after 24 hours on a later share; native share caches may last until the next share or OS cleanup. Saved files and recipient copies follow their own backup policies."
            }
        }
    }

    // The results table opens tooltips only for a pointer that moves, which
    // it can tell only if it knows where the pointer rests off the table.
    HoverHandler {
        onPointChanged: resultsSection.notePointer(point.scenePosition)
    }

    FocusInView {
        id: focusKeeper
        flickable: scroller
    }

    TransientNotice {
        id: notice
        objectName: "notice"
        parent: page.noticeLayer
        z: 1
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.spaceSection
    }
}
