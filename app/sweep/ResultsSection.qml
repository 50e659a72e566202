import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vexalon.Controls
import Vexalon.Sweep

// The results of the sweep: heading with the export buttons, the tallies,
// the status, the progress, and the empty state or the table.
Column {
    id: section

    required property SweepState sweepState
    // What the results may be exported with, shown beside the heading.
    property alias actions: actionsSlot.data
    // The height of the page's view, which the table keeps within.
    property real viewHeight: Infinity
    // Where the page's view is scrolled to: the table's tooltips close when
    // it moves, as they do when the table scrolls.
    property real viewTop: 0
    // True while the page hands the focus on to follow a scroll: the table
    // taking it that way has no keyboard user on its row to show tooltips to.
    property bool focusFollowingView: false
    // Where a running sweep shows itself, from the counts line to the end of
    // the progress bar, in this section's coordinates.
    readonly property real progressTop: countsLine.y
    readonly property real progressBottom: progressBar.y + progressBar.height
    readonly property alias progressShown: progressBar.visible
    readonly property var columnWidths: [230, 260, 180, 200]

    // Return or a double-click on a row: the page pings its address.
    signal pingRequested(string ip)

    // Where the pointer moved to anywhere on the page, in the window's
    // coordinates: the table sees only the moves over it, and would take a
    // pointer resting elsewhere, that the page scrolls the table under, for
    // one that moved there.
    function notePointer(at) {
        rows.notePointer(at)
    }

    spacing: Theme.spaceRelaxed
    onViewTopChanged: rows.closeTips()

    Flow {
        width: parent.width
        spacing: Theme.spaceMedium

        // A Text, not a Label: a Label reports itself as plain text.
        Text {
            objectName: "heading"
            color: Material.foreground
            text: section.sweepState.heading
            font.pixelSize: Theme.textHeading
            font.weight: Font.DemiBold
            height: Theme.controlHeight
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        // The home page puts the export buttons here, beside the heading.
        Row {
            id: actionsSlot
        }
    }

    Label {
        id: countsLine
        objectName: "countsLine"
        width: parent.width
        wrapMode: Text.Wrap
        text: section.sweepState.countsLine
    }

    Label {
        objectName: "failureLine"
        width: parent.width
        wrapMode: Text.Wrap
        visible: text !== ""
        color: Theme.warning
        text: section.sweepState.failureLine
    }

    CopyableText {
        objectName: "permissionHint"
        width: parent.width
        color: Theme.muted
        text: section.sweepState.permissionHint
    }

    Label {
        objectName: "statusLine"
        width: parent.width
        wrapMode: Text.Wrap
        text: section.sweepState.statusLine
    }

    // Spoken when a sweep ends; the lines here show the same on screen.
    // Of no size, so the column leaves no room for it.
    SpokenText {
        objectName: "sweepOutcome"
        width: 0
        height: 0
        color: "transparent"
        text: section.sweepState.outcome
    }

    ProgressBar {
        id: progressBar
        objectName: "progressBar"
        width: parent.width
        visible: section.sweepState.scanning
        from: 0
        to: 1
        value: section.sweepState.progress
        Accessible.name: "Sweep progress"
    }

    Row {
        objectName: "emptyState"
        visible: section.sweepState.respondingCount === 0
        width: parent.width
        spacing: Theme.spaceMedium
        topPadding: Theme.space

        Image {
            source: Icons.hub
            sourceSize.width: 64
            sourceSize.height: 64
            width: 32
            height: 32
            Accessible.ignored: true
        }
        Column {
            width: parent.width - 44
            spacing: Theme.spaceTight
            Label {
                objectName: "emptyStateText"
                width: parent.width
                wrapMode: Text.Wrap
                text: section.sweepState.emptyStateText
            }
            Label {
                objectName: "emptyStateDetail"
                width: parent.width
                wrapMode: Text.Wrap
                visible: text !== ""
                color: Theme.muted
                text: section.sweepState.emptyStateDetail
            }
        }
    }

    Label {
        objectName: "legend"
        visible: section.sweepState.respondingCount > 0
        width: parent.width
        wrapMode: Text.Wrap
        color: Theme.muted
        text: "Green dot means device answered ICMP."
    }

    // A table a reader recognises: column headers, then one focusable row per
    // result. Only the rows in view exist as items, so a long sweep stays
    // fast; the keys move through every row and scroll it into view.
    Item {
        id: table
        objectName: "resultsTable"

        readonly property int rowHeight: 44
        readonly property bool tooWide: sideways.contentWidth > sideways.width
        readonly property bool tooTall: rows.contentHeight > rows.height

        visible: section.sweepState.respondingCount > 0
        width: parent.width
        height: sideways.height + (tooWide ? sidewaysBar.height : 0)
        Accessible.role: Accessible.Table
        Accessible.name: "Responding devices"
        AccessibleStates.rowCount: rows.count

        // Scrolls sideways when the page is narrower than the columns.
        Flickable {
            id: sideways
            width: parent.width - (table.tooTall ? rowsBar.width : 0)
            height: tableColumn.height
            contentWidth: tableColumn.width
            contentHeight: tableColumn.height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            onContentXChanged: rows.closeTips()
            ScrollBar.horizontal: ScrollBar {
                id: sidewaysBar
                parent: table
                y: sideways.height
                width: sideways.width
                policy: table.tooWide ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                // A bar that is not shown is not there for a reader either.
                Accessible.ignored: !table.tooWide
            }

            Column {
                id: tableColumn
                width: section.columnWidths.reduce((a, b) => a + b, 0)

                Row {
                    height: Theme.controlHeight
                    Repeater {
                        model: ["IP address", "Device name", "MAC address", "Status"]
                        // A Text, not a Label: a Label reports itself as plain text.
                        // Qt 6.4's qmllint does not follow this file's ids into
                        // a delegate, which sees them at run time; 6.5's
                        // ComponentBehavior pragma would let it check them.
                        Text {
                            required property string modelData
                            required property int index
                            width: section.columnWidths[index] // qmllint disable unqualified
                            height: Theme.controlHeight
                            verticalAlignment: Text.AlignVCenter
                            color: Material.foreground
                            text: modelData
                            font.pixelSize: Theme.textBody
                            font.weight: Font.DemiBold
                            Accessible.role: Accessible.ColumnHeader
                            Accessible.name: modelData
                        }
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Theme.white(0.15) }

                ListView {
                    id: rows
                    objectName: "resultsRows"

                    // Whole rows less one, so a page move keeps one row in sight.
                    readonly property int pageRows: Math.max(1, Math.floor(height / table.rowHeight) - 1)

                    function moveTo(index) {
                        currentIndex = Math.max(0, Math.min(count - 1, index))
                    }
                    function scrollSideways(step) {
                        sideways.contentX = Math.max(0, Math.min(sideways.contentWidth - sideways.width,
                                                                 sideways.contentX + step))
                    }

                    // A tooltip stays where it opened, over the headers once its
                    // row has scrolled under them: every scroll and every move of
                    // the focus closes the open ones. The pointer's open again when
                    // it moves, the keyboard's when it comes to a row.
                    property int tipsEpoch: 0
                    property int pointerTipsAt: -1
                    property int keyboardTipsAt: -1
                    property point pointerAt: Qt.point(-1, -1)
                    // A click chooses the row where it is; the view stays put.
                    property bool choosingByPointer: false

                    function closeTips() {
                        tipsEpoch++
                    }
                    // The current row in view, then its tooltips: the scroll
                    // that brings it closes those of the row before.
                    function showCurrent() {
                        if (!activeFocus || choosingByPointer)
                            return
                        positionViewAtIndex(currentIndex, ListView.Contain)
                        if (!section.focusFollowingView)
                            keyboardTipsAt = tipsEpoch
                    }
                    function choose(index) {
                        choosingByPointer = true
                        currentIndex = index
                        forceActiveFocus(Qt.MouseFocusReason)
                        choosingByPointer = false
                        keyboardTipsAt = -1
                    }
                    function ping(index) {
                        const ip = section.sweepState.respondingRows.addressAt(index)
                        if (ip !== "")
                            section.pingRequested(ip)
                    }

                    width: parent.width
                    // Never taller than the page's view, so the table as a whole
                    // can be in view with the focus on it.
                    height: Math.min(contentHeight, table.rowHeight * 12,
                                     Math.max(table.rowHeight * 2,
                                              Math.floor((section.viewHeight - 120) / table.rowHeight) * table.rowHeight))
                    interactive: table.tooTall
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: section.sweepState.respondingRows
                    activeFocusOnTab: true
                    highlightMoveDuration: 0
                    highlightResizeDuration: 0
                    // Only a keyboard user moves the current row; rows arriving
                    // during a sweep leave the view where it is.
                    onCurrentIndexChanged: showCurrent()
                    // Tab into a list the wheel has scrolled shows the current row;
                    // into a list with none, such as a new sweep's, the first.
                    onActiveFocusChanged: {
                        if (activeFocus && count > 0 && (currentIndex < 0 || currentItem === null))
                            currentIndex = 0
                        showCurrent()
                    }
                    // A new sweep's rows are a new table: the row a keyboard
                    // user had reached in the last one is gone with it, and
                    // its first row is current before Tab comes, or a reader
                    // hears the table take the focus rather than a row.
                    Connections {
                        target: section.sweepState.respondingRows
                        function onModelReset() {
                            rows.currentIndex = -1
                        }
                    }
                    onCountChanged: {
                        if (count > 0 && currentIndex < 0)
                            currentIndex = 0
                    }
                    onContentYChanged: closeTips()

                    Connections {
                        target: rows.Window.window
                        function onActiveFocusItemChanged() {
                            // The keyboard's row keeps its tooltips while the focus
                            // stays in the table.
                            const keyboardTips = rows.keyboardTipsAt === rows.tipsEpoch
                            rows.closeTips()
                            if (keyboardTips && rows.activeFocus)
                                rows.keyboardTipsAt = rows.tipsEpoch
                        }
                    }

                    function notePointer(at) {
                        if (at.x === pointerAt.x && at.y === pointerAt.y)
                            return
                        pointerAt = at
                        pointerTipsAt = tipsEpoch
                    }

                    // Only a pointer that moves opens tooltips: rows that scroll
                    // under a resting one do not.
                    HoverHandler {
                        onPointChanged: rows.notePointer(point.scenePosition)
                    }
                    ScrollBar.vertical: ScrollBar {
                        id: rowsBar
                        parent: table
                        x: table.width - width
                        y: rows.y
                        height: rows.height
                        policy: table.tooTall ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                        Accessible.ignored: !table.tooTall
                    }

                    // Rows, pages, the ends, and sideways scrolling where the
                    // columns overflow. Up and Down stay with the table at its
                    // first and last row, where the view would pass them on to
                    // scroll the page away from the focus.
                    Keys.onPressed: event => {
                        if (event.matches(StandardKey.Copy)) {
                            section.sweepState.respondingRows.copyRow(rows.currentIndex)
                            event.accepted = true
                            return
                        }
                        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                && (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier) {
                            rows.ping(rows.currentIndex)
                            event.accepted = true
                            return
                        }
                        if (event.modifiers !== Qt.NoModifier)
                            return
                        switch (event.key) {
                        case Qt.Key_Down: rows.moveTo(rows.currentIndex + 1); break
                        case Qt.Key_Up: rows.moveTo(rows.currentIndex - 1); break
                        case Qt.Key_PageDown: rows.moveTo(rows.currentIndex + rows.pageRows); break
                        case Qt.Key_PageUp: rows.moveTo(rows.currentIndex - rows.pageRows); break
                        case Qt.Key_Home: rows.moveTo(0); break
                        case Qt.Key_End: rows.moveTo(rows.count - 1); break
                        case Qt.Key_Left:
                        case Qt.Key_Right:
                            if (!table.tooWide)
                                return
                            rows.scrollSideways(event.key === Qt.Key_Right ? 60 : -60)
                            break
                        default:
                            return
                        }
                        event.accepted = true
                    }

                    // Shows the keyboard where the current row is, with the
                    // focus ring every other control shows.
                    highlight: Item {
                        id: currentRow
                        FocusRing {
                            control: parent
                            spread: -4
                            shapeRadius: Theme.cornerRing
                            visible: currentRow.ListView.view.activeFocus
                        }
                    }

                    // Its lines marked for qmllint read this file's ids, as
                    // the column headers do.
                    delegate: Row {
                        id: tableRow
                        required property string ip
                        required property string deviceName
                        required property string nameSource
                        required property string namePhrase
                        required property string macPhrase
                        required property string status
                        required property bool responding
                        required property string summary
                        required property int index
                        // The keyboard's row shows its cells' tooltips, as the
                        // pointer's cell does, until a scroll or a focus move.
                        readonly property bool keyboardRow: ListView.isCurrentItem && ListView.view.activeFocus
                                                            && rows.keyboardTipsAt === rows.tipsEpoch // qmllint disable unqualified
                        readonly property bool pointerTips: rows.pointerTipsAt === rows.tipsEpoch // qmllint disable unqualified
                        height: table.rowHeight // qmllint disable unqualified
                        Accessible.role: Accessible.Row
                        Accessible.name: summary
                        // Where the row lies in the table: Qt Quick gives a
                        // reader no table to count rows in.
                        Accessible.description: "Row " + (index + 1) + " of " + ListView.view.count
                        Accessible.focusable: true

                        TapHandler {
                            onTapped: rows.choose(tableRow.index) // qmllint disable unqualified
                            onDoubleTapped: rows.ping(tableRow.index) // qmllint disable unqualified
                        }

                        ReplyAddress {
                            width: section.columnWidths[0] // qmllint disable unqualified
                            height: tableRow.height
                            ip: tableRow.ip
                            responding: tableRow.responding
                            Accessible.role: Accessible.Cell
                            // The Status cell says whether it answered.
                            Accessible.name: tableRow.ip
                        }
                        // Text, not Label, for the same reason as the headers.
                        Text {
                            id: nameCell
                            objectName: "deviceName"
                            width: section.columnWidths[1] // qmllint disable unqualified
                            height: tableRow.height
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            color: Material.foreground
                            font.pixelSize: Theme.textBody
                            text: tableRow.deviceName
                            textFormat: Text.PlainText
                            HoverHandler { id: nameHover }
                            ToolTip {
                                id: nameTip
                                objectName: "nameTip"
                                visible: (nameHover.hovered && tableRow.pointerTips) || tableRow.keyboardRow
                                // Shown and hidden by the row alone: a tooltip that
                                // closed itself would never open again.
                                closePolicy: Popup.NoAutoClose
                                // A name cut short is read whole here.
                                text: nameCell.truncated ? tableRow.deviceName + "\n" + tableRow.nameSource
                                                         : tableRow.nameSource
                            }
                            Accessible.role: Accessible.Cell
                            Accessible.name: tableRow.namePhrase
                            // Where the name comes from, as the tooltip says; the
                            // name itself is in the cell's name, whole.
                            Accessible.description: tableRow.nameSource
                        }
                        Item {
                            objectName: "macCell"
                            width: section.columnWidths[2] // qmllint disable unqualified
                            height: tableRow.height
                            HoverHandler { id: macHover }
                            // A tooltip of its own: the attached one is shared
                            // by the window and shows one text at a time.
                            ToolTip {
                                id: macTip
                                objectName: "macTip"
                                visible: (macHover.hovered && tableRow.pointerTips) || tableRow.keyboardRow
                                closePolicy: Popup.NoAutoClose
                                text: "Unavailable"
                            }
                            Accessible.role: Accessible.Cell
                            Accessible.name: tableRow.macPhrase
                            Accessible.description: macTip.text
                        }
                        Text {
                            width: section.columnWidths[3] // qmllint disable unqualified
                            height: tableRow.height
                            verticalAlignment: Text.AlignVCenter
                            color: Material.foreground
                            font.pixelSize: Theme.textBody
                            text: tableRow.status
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.Cell
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }
}
