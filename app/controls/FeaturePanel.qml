import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vexalon.Controls

// The frame shared by the home screen's panels: an outlined card holding one
// collapsible section with icon, heading, subtitle and arrow.
Item {
    id: panel

    property string title
    property string subtitle
    property url icon
    property bool expanded: false
    default property alias content: body.data

    readonly property color accent: Theme.accent

    Layout.fillWidth: true
    implicitHeight: card.implicitHeight + Theme.spaceWide

    Rectangle {
        id: card
        y: Theme.space
        width: parent.width
        implicitHeight: column.implicitHeight
        radius: Theme.cornerCard
        color: "transparent"
        border.width: 2
        border.color: panel.accent

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            AbstractButton {
                id: header
                objectName: "panelHeader"
                Layout.fillWidth: true
                padding: Theme.spaceWide
                Accessible.role: Accessible.Button
                // The state is the reader's to say, once: not in the name too.
                Accessible.name: panel.title
                AccessibleStates.expanded: panel.expanded
                Accessible.onPressAction: panel.expanded = !panel.expanded
                onClicked: panel.expanded = !panel.expanded

                contentItem: RowLayout {
                    spacing: Theme.spaceWide

                    PanelIcon { source: panel.icon }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spaceHairline

                        // A Label reports itself as plain text whatever role it
                        // is given; a Text keeps the heading role.
                        Text {
                            objectName: "panelTitle"
                            Layout.fillWidth: true
                            color: Material.foreground
                            text: panel.title
                            font.pixelSize: Theme.textPanelTitle
                            font.bold: true
                            wrapMode: Text.Wrap
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Label {
                            objectName: "panelSubtitle"
                            Layout.fillWidth: true
                            text: panel.subtitle
                            opacity: Theme.subtitleOpacity
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }

                    Image {
                        source: "icons/expand_more.svg"
                        sourceSize.width: 48
                        sourceSize.height: 48
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        rotation: panel.expanded ? 180 : 0
                        Accessible.ignored: true
                        Behavior on rotation { NumberAnimation { duration: 150 } }
                    }
                }
                // Invisible until the header has keyboard focus; the ring lies
                // inside the card's outline.
                background: Rectangle {
                    radius: Theme.cornerCardInner
                    color: header.visualFocus ? Theme.accentTint(0.14) : "transparent"
                }
                FocusRing { spread: -4 }
            }

            ColumnLayout {
                id: body
                objectName: "panelBody"
                visible: panel.expanded
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spaceWide
                Layout.rightMargin: Theme.spaceWide
                Layout.bottomMargin: visible ? Theme.spaceWide : 0
                spacing: Theme.space
            }
        }
    }
}
