import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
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
        title: "More from Tavrel"
        // Its default button takes the focus, so Return closes it at once.
        onOpened: closeButton.forceActiveFocus(Qt.TabFocusReason)

        contentItem: Flickable {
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
                width: 420
                spacing: 0

                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Links open outside VX. No scan results are attached. Lanternfall’s Android beta requires an approved tester account. The iPhone / iOS release is coming soon."
                }
                Item { Layout.preferredHeight: 12 }

                Repeater {
                    model: links.links
                    delegate: ItemDelegate {
                        id: row
                        required property var modelData
                        required property int index
                        objectName: "linkRow" + index
                        Layout.fillWidth: true
                        enabled: modelData.enabled
                        text: modelData.label
                        Accessible.name: modelData.label
                        Accessible.onPressAction: if (enabled) links.open(index)
                        onClicked: links.open(index)
                        contentItem: RowLayout {
                            spacing: 12
                            Label {
                                Layout.fillWidth: true
                                text: row.text
                                wrapMode: Text.Wrap
                                opacity: row.enabled ? 1 : 0.5
                            }
                            Image {
                                objectName: "openSymbol"
                                visible: row.enabled
                                source: "icons/open_in_new.svg"
                                sourceSize: Qt.size(40, 40)
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }

        footer: DialogButtonBox {
            Button {
                id: closeButton
                objectName: "closeButton"
                text: "Close"
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: "Close"
                Accessible.onPressAction: dialog.close()
                onClicked: dialog.close()
            }
        }
    }
}
