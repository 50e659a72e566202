pragma Singleton
import QtQuick

// The icons more than one feature draws.
QtObject {
    readonly property url hub: Qt.resolvedUrl("icons/hub.svg")
    readonly property url radar: Qt.resolvedUrl("icons/radar.svg")
    readonly property url stop: Qt.resolvedUrl("icons/stop.svg")
}
