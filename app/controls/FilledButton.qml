import QtQuick
import QtQuick.Controls.Material
import Vexalon.Controls

// The filled button of a panel's main action: the accent with the page's
// navy for its text and icon (white on the accent does not read).
Button {
    id: button

    readonly property color fill: Theme.fill
    readonly property color ink: Theme.page

    font.capitalization: Font.MixedCase
    Material.background: fill
    // The style draws its raised look through a shader effect, which the
    // software renderer cannot draw: there it would hide the whole button.
    background.layer.enabled: enabled && GraphicsInfo.api !== GraphicsInfo.Software
    Material.foreground: ink
    icon.color: enabled ? ink : Material.hintTextColor
    Accessible.name: text

    FocusRing {}
}
