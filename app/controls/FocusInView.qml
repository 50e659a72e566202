import QtQuick

// Keeps the keyboard focus and the view of a scroll area together: Tab, and
// focus handed on by the program, scroll the area to the control; a scroll by
// keys, wheel or bar that leaves the focused control out of view moves the
// focus to the nearest control in view, so Tab goes on from what is seen.
Item {
    id: keeper

    required property Flickable flickable
    // Room left above and below the control, so its focus frame shows.
    property real margin: 16
    // True while the focus moves to follow a scroll: the control it comes
    // to was not chosen, and should not act as if a user had come to it.
    readonly property alias following: keeper.handingOn

    width: 0
    height: 0
    visible: false

    // The part of the item the area can show, in the content's coordinates,
    // or null when the item is not in the area or shows nothing.
    function placeOf(item) {
        const content = flickable.contentItem
        let inside = false
        for (let p = item; p; p = p.parent) {
            if (p === content) {
                inside = true
                break
            }
        }
        if (!inside || item.height <= 0)
            return null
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
        return bottom > top ? { top: top - margin, bottom: bottom + margin } : null
    }

    function inView(place) {
        return place.top >= flickable.contentY && place.bottom <= flickable.contentY + flickable.height
    }

    // The focused item may be of any kind; the ones that know why they have
    // the focus tell it by name, which qmllint cannot check on an Item.
    function reveal() {
        const item = keeper.Window.activeFocusItem
        // A click's focus is where the pointer is: the page stays put under it.
        if (!item || item.focusReason === Qt.MouseFocusReason) // qmllint disable type
            return
        const place = placeOf(item)
        if (!place)
            return
        const view = flickable.height
        let y = flickable.contentY
        if (place.top < y || place.bottom - place.top > view)
            y = place.top
        else if (place.bottom > y + view)
            y = place.bottom - view
        const last = Math.max(0, flickable.contentHeight - view)
        revealing = true
        flickable.contentY = Math.max(0, Math.min(last, y))
        revealing = false
    }

    // After a scroll the focus did not ask for: the first control in view
    // below a focus left above, the last one above a focus left below.
    function followView() {
        const item = keeper.Window.activeFocusItem
        // A clicked control stays the user's choice wherever the page goes.
        if (!item || item.focusReason === Qt.MouseFocusReason) // qmllint disable type
            return
        const place = placeOf(item)
        if (!place || inView(place))
            return
        const forward = place.bottom <= flickable.contentY + flickable.height
        let candidate = item
        for (let step = 0; step < 200; ++step) {
            candidate = candidate.nextItemInFocusChain(forward)
            if (!candidate || candidate === item)
                return
            const at = placeOf(candidate)
            if (at && inView(at) && candidate.visible && candidate.enabled) {
                // The same kind of focus as before: a ring only if the keyboard had it.
                const keyboard = item.focusReason === Qt.TabFocusReason
                                 || item.focusReason === Qt.BacktabFocusReason
                                 || item.visualFocus === true
                handingOn = true
                candidate.forceActiveFocus(keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
                handingOn = false
                return
            }
        }
    }

    property bool revealing: false
    property bool handingOn: false

    Connections {
        target: keeper.Window.window
        function onActiveFocusItemChanged() {
            // A scroll before the focus moved is no reason to move it on.
            follow.stop()
            keeper.reveal()
            // A control that has just appeared (Cancel) takes its place in the
            // layout only when the layout next runs.
            settle.restart()
        }
    }

    Connections {
        target: keeper.flickable
        function onContentYChanged() {
            if (!keeper.revealing)
                follow.restart()
        }
    }

    Timer {
        id: settle
        interval: 50
        onTriggered: keeper.reveal()
    }

    // Once the scroll has come to rest: a wheel turns in many small steps.
    Timer {
        id: follow
        interval: 50
        onTriggered: keeper.followView()
    }
}
