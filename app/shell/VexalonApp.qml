import QtQuick
import QtQuick.Controls.Material
import Vexalon.Controls
import Vexalon

// The application object: the dark theme and the one home screen.
Pane {
    id: app

    readonly property string title: "Vexalon"
    readonly property color seedColor: Theme.fill
    readonly property color pageBackground: Theme.page
    readonly property int themeAnimationMs: 200

    padding: 0
    // Qt 6.4's qmllint has no description of the locale value type.
    locale: Qt.locale("en_US") // qmllint disable type
    Material.theme: Material.Dark
    Material.primary: seedColor
    Material.accent: seedColor
    Material.background: pageBackground

    background: Rectangle {
        color: app.pageBackground
        Behavior on color { ColorAnimation { duration: app.themeAnimationMs } }
    }

    ReturnPressesButton {
        window: app.Window.window
    }

    FocusKeeper {
        window: app.Window.window
    }

    HomePage {
        objectName: "homePage"
        anchors.fill: parent
    }
}
