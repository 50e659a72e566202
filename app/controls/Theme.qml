pragma Singleton
import QtQuick

// The app's look in one place: the colours (the navy page, the brand's two
// teals, the tints the controls draw their states with), the text sizes, the
// spacing and the corners.
QtObject {
    // The page, and the ink on light or teal surfaces.
    readonly property color page: "#0B1528"
    // Text, outlines and marks on the page.
    readonly property color accent: "#64DFCE"
    // The filled buttons, and the seed of the style's own accent.
    readonly property color fill: "#28DBC5"
    // Secondary text on the page.
    readonly property color muted: Qt.rgba(1, 1, 1, 0.68)
    // A floating label at rest, and an entry that cannot be picked.
    readonly property color resting: white(0.7)
    // How far notes and subtitles fade into the page.
    readonly property real noteOpacity: 0.7
    readonly property real subtitleOpacity: 0.75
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

    // Text sizes, from footnotes to the app's title.
    readonly property int textSmall: 12
    readonly property int textNote: 13
    readonly property int textBody: 14
    readonly property int textPanelTitle: 18
    readonly property int textHeading: 22
    readonly property int textTitle: 25

    // Spacing between and inside items, from tight to wide.
    readonly property int spaceHairline: 2
    readonly property int spaceTight: 4
    readonly property int spaceSmall: 6
    readonly property int space: 8
    readonly property int spaceRelaxed: 10
    readonly property int spaceMedium: 12
    readonly property int spaceRoomy: 14
    readonly property int spaceWide: 16
    // Above a text field's text: room for its floating label.
    readonly property int spaceLabel: 22
    readonly property int spaceSection: 24
    readonly property int spaceLarge: 32

    // The height of a button, an icon tile and a table row; of a text field
    // with its floating label; and the widest the page's column grows.
    readonly property int controlHeight: 40
    readonly property int fieldHeight: 56
    readonly property int pageMaxWidth: 1100

    // Corner radii.
    readonly property int cornerTiny: 4
    // A focus ring around a small shape (a link row, a table row).
    readonly property int cornerRing: 4
    readonly property int cornerSmall: 6
    readonly property int cornerNotice: 8
    readonly property int cornerIcon: 10
    readonly property int cornerCard: 16
    // Inside a card's outline.
    readonly property int cornerCardInner: 14
    // Fully rounded ends on a button of the standard height.
    readonly property int cornerPill: controlHeight / 2

    // The accent, or white, at this opacity: hover, press and outline looks.
    function accentTint(alpha) { return Qt.rgba(accent.r, accent.g, accent.b, alpha) }
    function white(alpha) { return Qt.rgba(1, 1, 1, alpha) }
}
