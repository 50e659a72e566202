import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Vexalon.Controls
import Vexalon

// The header's button that opens the dialog of the maker's links.
ToolButton {
    id: button

    // A link could not be opened; the home screen shows the notice.
    signal linkFailed()

    icon.source: "icons/more_vert.svg"
    icon.width: 24
    icon.height: 24
    ToolTip.visible: hovered
    ToolTip.text: "More from Tavrel"
    Accessible.name: "More from Tavrel"
    Accessible.onPressAction: dialog.open()
    onClicked: dialog.open()

    FocusRing {}

    MoreFromTavrelLinks {
        id: links
        onOpenFailed: button.linkFailed()
    }

    Dialog {
        id: dialog
        objectName: "moreFromDialog"
        parent: T.Overlay.overlay
        // The overlay lies outside the themed page, so the theme is given here.
        Material.theme: Material.Dark
        Material.accent: button.Material.accent
        anchors.centerIn: parent
        modal: true
        focus: true
        title: "More from Tavrel"
        // Its default button takes the focus, so Return closes it at once; as
        // it opens, not when the animation ends, which would undo a key
        // pressed meanwhile.
        onAboutToShow: closeButton.forceActiveFocus(Qt.TabFocusReason)

        // Made at once, not deferred: the dialog sizes itself to the list and
        // keeps the focus in view through the ids inside, and the style has no
        // content of its own that deferring would spare.
        contentItem: Flickable { // qmllint disable deferred-property-id
            id: linksView
            implicitWidth: 420
            implicitHeight: Math.min(content.implicitHeight,
                                     (button.Window.height > 0 ? button.Window.height : 600) - 200)
            contentHeight: content.implicitHeight
            clip: true
            ScrollBar.vertical: ScrollBar {}

            FocusInView {
                flickable: linksView
            }

            ColumnLayout {
                id: content
                width: linksView.implicitWidth
                spacing: 0

                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Links open outside VX. No scan results are attached. Lanternfall’s Android beta requires an approved tester account. The iPhone / iOS release is coming soon."
                }
                Item { Layout.preferredHeight: Theme.spaceMedium }

                Repeater {
                    id: linkRows
                    model: links.links
                    // A plain item rather than a list delegate: Qt 6.4's
                    // controls replace the role given here with their own.
                    // Qt 6.4's qmllint does not follow this file's ids into a
                    // delegate, which sees them at run time (6.5's
                    // ComponentBehavior pragma lets it check them): the lines
                    // that use them are marked for it.
                    delegate: Item {
                        id: row
                        required property var modelData
                        required property int index
                        readonly property string text: modelData.label

                        function open() {
                            if (enabled)
                                links.open(index) // qmllint disable unqualified
                        }

                        objectName: "linkRow" + index
                        Layout.fillWidth: true
                        implicitHeight: Math.max(48, rowContent.implicitHeight + 24)
                        enabled: modelData.enabled
                        // A row with an address is a link in the Tab order;
                        // the one without is only information.
                        activeFocusOnTab: enabled
                        Accessible.role: enabled ? Accessible.Link : Accessible.StaticText
                        Accessible.name: modelData.label
                        Accessible.focusable: enabled
                        Accessible.onPressAction: row.open()
                        Keys.onSpacePressed: row.open()
                        Keys.onReturnPressed: row.open()
                        Keys.onEnterPressed: row.open()
                        Keys.onUpPressed: dialog.step(row, false) // qmllint disable unqualified
                        Keys.onDownPressed: dialog.step(row, true) // qmllint disable unqualified

                        Rectangle {
                            anchors.fill: parent
                            color: tap.pressed ? Theme.white(0.12)
                                               : hover.hovered ? Theme.white(0.06) : "transparent"
                        }
                        HoverHandler { id: hover }
                        TapHandler {
                            id: tap
                            onTapped: row.open()
                        }
                        FocusRing { spread: -2; shapeRadius: Theme.cornerRing }

                        RowLayout {
                            id: rowContent
                            anchors.fill: parent
                            anchors.leftMargin: Theme.spaceWide
                            anchors.rightMargin: Theme.spaceWide
                            spacing: Theme.spaceMedium
                            Label {
                                Layout.fillWidth: true
                                text: row.text
                                wrapMode: Text.Wrap
                                // Muted, yet readable: it is information, not a
                                // control that cannot be used.
                                color: row.enabled ? row.Material.foreground : Theme.resting
                                Accessible.ignored: true
                            }
                            Image {
                                objectName: "openSymbol"
                                visible: row.enabled
                                source: "icons/open_in_new.svg"
                                sourceSize.width: 40
                                sourceSize.height: 40
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }

        // The arrows move through the links and Close as Tab does.
        function step(from, forward) {
            const next = from.nextItemInFocusChain(forward)
            if (next)
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        }

        footer: DialogButtons {
            Button {
                id: closeButton
                objectName: "closeButton"
                text: "Close"
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: "Close"
                Accessible.onPressAction: dialog.close()
                onClicked: dialog.close()
                Keys.onUpPressed: dialog.step(closeButton, false)
                Keys.onDownPressed: dialog.step(closeButton, true)

                FocusRing {}
            }
        }
    }
}
