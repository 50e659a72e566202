import QtQuick
import Vexalon.Controls

// The keyboard-focus ring of the controls: a light ring with a band of the
// page's navy on its inner side. The light ring stands out from the page and
// from the dialogs' grey; the band keeps it apart from a control's own fill,
// such as the accent of a filled button. Shown only for focus that came from
// the keyboard.
Item {
    id: ring

    // The control whose focus it shows; by default the one it is declared in.
    property Item control: parent
    // How far the ring's outer edge lies outside the control's shape; a
    // negative value draws it inside, where a parent clips at the edges.
    property real spread: 4
    // The corner radius of the control's shape. The control may be any item:
    // what it has (a background, a radius, a kind of focus) is asked by name,
    // which qmllint cannot check against the Item the properties are typed as.
    property real shapeRadius: !shape ? 0 : shape.radius !== undefined ? shape.radius // qmllint disable type
                                                                     : Math.min(shape.width, shape.height) / 2

    readonly property color ringColor: Theme.focusRing
    readonly property color bandColor: Theme.page
    readonly property Item shape: control && control.background ? control.background : control // qmllint disable type
    // Controls tell whether their focus came from the keyboard; a text field
    // tells the reason; a plain item takes the focus only from the keyboard.
    readonly property bool keyboardFocus: !control ? false
        : control.visualFocus !== undefined ? control.visualFocus // qmllint disable type
        : control.focusReason !== undefined ? control.activeFocus && (control.focusReason === Qt.TabFocusReason
                                                                      || control.focusReason === Qt.BacktabFocusReason)
        : control.activeFocus

    visible: keyboardFocus
    x: shape ? (shape === control ? 0 : shape.x) - spread : 0
    y: shape ? (shape === control ? 0 : shape.y) - spread : 0
    width: shape ? shape.width + 2 * spread : 0
    height: shape ? shape.height + 2 * spread : 0
    z: 10

    Rectangle {
        anchors.fill: parent
        radius: Math.max(0, ring.shapeRadius + ring.spread)
        color: "transparent"
        border.width: 2
        border.color: ring.ringColor
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: Theme.spaceHairline
        radius: Math.max(0, ring.shapeRadius + ring.spread - 2)
        color: "transparent"
        border.width: 2
        border.color: ring.bandColor
    }
}
