import QtQuick

// Keeps the control that holds the keyboard focus inside a scroll area in
// view: Tab, and focus handed on by the program, scroll the area to it.
Item {
    id: keeper

    required property Flickable flickable
    // Room left above and below the control, so its focus frame shows.
    property real margin: 16

    width: 0
    height: 0
    visible: false

    function reveal() {
        const item = keeper.Window.activeFocusItem
        const content = flickable.contentItem
        let inside = false
        for (let p = item; p; p = p.parent) {
            if (p === content) {
                inside = true
                break
            }
        }
        // A click's focus is where the pointer is: the page stays put under it.
        if (!inside || item.height <= 0 || item.focusReason === Qt.MouseFocusReason)
            return
        let top = item.mapToItem(content, 0, 0).y
        let bottom = top + item.height
        // Only the part an inner clipped area shows can be brought into view.
        for (let p = item.parent; p && p !== content; p = p.parent) {
            if (!p.clip)
                continue
            const clipTop = p.mapToItem(content, 0, 0).y
            top = Math.max(top, clipTop)
            bottom = Math.min(bottom, clipTop + p.height)
        }
        if (bottom <= top)
            return
        top -= margin
        bottom += margin
        const view = flickable.height
        let y = flickable.contentY
        if (top < y || bottom - top > view)
            y = top
        else if (bottom > y + view)
            y = bottom - view
        const last = Math.max(0, flickable.contentHeight - view)
        flickable.contentY = Math.max(0, Math.min(last, y))
    }

    Connections {
        target: keeper.Window.window
        function onActiveFocusItemChanged() {
            keeper.reveal()
            // A control that has just appeared (Cancel) takes its place in the
            // layout only when the layout next runs.
            settle.restart()
        }
    }

    Timer {
        id: settle
        interval: 50
        onTriggered: keeper.reveal()
    }
}
