pragma Singleton
import QtQuick

// The app's colours, in one place: the navy page, the brand's two teals, and
// the tints the controls draw their states with.
QtObject {
    // The page, and the ink on light or teal surfaces.
    readonly property color page: "#0B1528"
    // Text, outlines and marks on the page.
    readonly property color accent: "#64DFCE"
    // The filled buttons, and the seed of the style's own accent.
    readonly property color fill: "#28DBC5"
    // Secondary text on the page.
    readonly property color muted: Qt.rgba(1, 1, 1, 0.68)
    readonly property color error: "#FF8A80"
    readonly property color warning: "#FFB74D"
    // The dot of an address that answered.
    readonly property color replied: "#4ADE80"
    // Dialog button labels: a lighter teal that reads on the dialogs' grey.
    readonly property color dialogInk: "#8CEBDD"
    readonly property color listBackground: "#16243D"
    readonly property color noticeBackground: "#E6ECF5"
    // The keyboard focus ring; its inner band is the page's navy.
    readonly property color focusRing: "#FFFFFF"

    // The accent, or white, at this opacity: hover, press and outline looks.
    function accentTint(alpha) { return Qt.rgba(0.39, 0.87, 0.81, alpha) }
    function white(alpha) { return Qt.rgba(1, 1, 1, alpha) }
}
