import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Vexalon

// The home screen: header, the three panels, the sweep results and the notices.
Item {
    id: page

    readonly property alias pageState: pageState
    readonly property color accent: Theme.accent
    // Where the notice shows: the window's overlay, above the dimming of an
    // open dialog, which would leave it unreadable. The overlay is known once
    // the page is in a window.
    readonly property Item noticeLayer: Window.window ? T.Overlay.overlay : page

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

    SweepPageState {
        id: pageState
        networkPanel: networkView.panelState
        shareAnchor: page
        onNotice: message => notice.show(message)
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 48, 1100)
            x: (scroller.width - width) / 2
            y: 24
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 16

                Image {
                    source: "../assets/brand/icon.png"
                    sourceSize: Qt.size(112, 112)
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 56
                    Accessible.ignored: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    // A Text, not a Label: a Label reports itself as plain text.
                    Text {
                        objectName: "appTitle"
                        Layout.fillWidth: true
                        color: Material.foreground
                        text: "Vexalon"
                        font.pixelSize: 25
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

            Item { Layout.preferredHeight: 32 }

            FeaturePanel {
                objectName: "networkPanel"
                icon: "icons/hub.svg"
                title: "Your network"
                subtitle: "Local interface, IP, subnet, gateway, DHCP and DNS"
                onExpandedChanged: if (expanded) networkView.panelState.expanded()

                NetworkPanel {
                    id: networkView
                    Layout.fillWidth: true
                }
            }

            HostPingPanel {
                objectName: "hostPingPanel"
            }

            FeaturePanel {
                objectName: "sweepPanel"
                icon: "icons/radar.svg"
                title: "Discover your subnet"
                subtitle: "Check addresses, review device details, and export results."
                expanded: true

                SweepPanel {
                    Layout.fillWidth: true
                    pageState: pageState
                }
            }

            Item { Layout.preferredHeight: 24 }

            ResultsSection {
                objectName: "resultsSection"
                Layout.fillWidth: true
                pageState: pageState
                viewHeight: scroller.height
            }

            Item { Layout.preferredHeight: 24 }

            Label {
                objectName: "firstNotice"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 12
                opacity: 0.7
                text: "No ICMP response does not mean a device is offline. Names come only from configured local hosts-file aliases on desktop; other names are unavailable. CSV includes metadata sources, timestamps, and partial-scan status."
            }
            Item { Layout.preferredHeight: 8 }
            Label {
                objectName: "secondNotice"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 12
                opacity: 0.7
                text: "No ads, accounts, subscriptions, analytics or automatic uploads. Subnet discovery performs no DNS lookups. Ping a Host resolves only a hostname you explicitly enter through your OS resolver. Results stay in memory until you export. Share CSV opens the system menu so you can choose an email or messaging app; available attachments depend on that app. Sharing may transfer the file off this device. Temporary share copies become eligible for cleanup after 24 hours on a later share; native share caches may last until the next share or OS cleanup. Saved files and recipient copies follow their own backup policies."
            }
        }
    }

    FocusInView {
        flickable: scroller
    }

    TransientNotice {
        id: notice
        objectName: "notice"
        parent: page.noticeLayer
        z: 1
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
    }
}
