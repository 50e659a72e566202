import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vexalon.Controls
import Vexalon.HostPing

// The Ping a Host panel: type a host, resolve it, pick an address, ping it.
FeaturePanel {
    id: panel

    readonly property alias panelState: panelState

    icon: Icons.radar
    title: "Ping a Host"
    subtitle: "IPv4 address or FQDN • ICMP only"

    HostPingPanelState { id: panelState }

    // A host handed over from the page (a results row): the panel opens,
    // resolves it, and Start ping takes the focus once it can be pressed,
    // with the ring, since the focus has gone elsewhere on the page.
    function pingFrom(host) {
        panel.expanded = true
        if (!panelState.prepareHost(host))
            return
        // Set once the field holds the host: its own edit is no end of a lookup.
        focusWhenResolved = true
        focusAfterResolving()
    }
    property bool focusWhenResolved: false
    function focusAfterResolving() {
        if (!focusWhenResolved || panelState.resolving)
            return
        focusWhenResolved = false
        if (panelState.canStart)
            startButton.forceActiveFocus(Qt.TabFocusReason)
        else
            hostField.forceActiveFocus(Qt.TabFocusReason)
    }
    Connections {
        target: panelState
        function onChanged() {
            panel.focusAfterResolving()
            panel.speakResolution()
        }
    }

    // A lookup that ends with addresses is spoken, as its failure is under
    // the field: the focus stays where it was and nothing else would say it.
    property bool wasResolving: false
    function speakResolution() {
        const ended = wasResolving && !panelState.resolving
        wasResolving = panelState.resolving
        if (!ended || panelState.resolved.length === 0)
            return
        resolutionSpeaker.text = ""
        resolutionSpeaker.text = panelState.status
                + (panelState.selectedIp !== "" ? ". Selected IP: " + panelState.selectedIp : "")
    }
    readonly property Item resolutionSpeaker: SpokenText {
        parent: panel
        objectName: "resolveOutcome"
        width: 0
        height: 0
        color: "transparent"
    }

    // Spoken when a run ends, even if the panel was collapsed meanwhile; the
    // body shows the same on screen. Outside the body, and of no size.
    readonly property Item outcomeSpeaker: SpokenText {
        parent: panel
        objectName: "pingOutcome"
        width: 0
        height: 0
        color: "transparent"
        text: panelState.outcome
    }

    Column {
        Layout.fillWidth: true
        spacing: Theme.spaceRelaxed

        Label {
            objectName: "resolverNote"
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: Theme.textNote
            color: Theme.muted
            text: "Hostname queries use your OS-configured resolver and may leave this device. Only the hostname you enter is resolved; subnet devices are not looked up. IPv4 only. International names must use ASCII punycode."
        }

        Item { width: 1; height: Theme.spaceTight }

        OutlinedTextField {
            id: hostField
            objectName: "hostField"
            width: parent.width
            label: "IP address or FQDN"
            text: panelState.hostText
            enabled: panelState.idle
            // While a lookup or a run goes on, Stop holds the focus.
            FocusHandOver.to: stopButton
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin
            onTextEdited: panelState.edit(text)
            onAccepted: panelState.resolve()
            // Read with the field when it takes the focus.
            Accessible.description: panelState.error
        }

        SpokenText {
            objectName: "hostError"
            width: parent.width
            text: panelState.error
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            color: Theme.error
            font.pixelSize: Theme.textNote
        }

        Button {
            objectName: "resolveButton"
            flat: true
            text: "Resolve / prepare target"
            font.capitalization: Font.MixedCase
            enabled: panelState.idle
            FocusHandOver.to: stopButton
            Accessible.name: text
            Accessible.onPressAction: if (enabled) panelState.resolve()
            onClicked: panelState.resolve()
            FocusRing {}
        }

        Column {
            width: parent.width
            spacing: Theme.spaceTight
            visible: panelState.resolved.length > 0

            Label {
                text: "Resolved IPv4 — select one"
                font.pixelSize: Theme.textSmall
                color: Theme.muted
            }
            ThemedComboBox {
                objectName: "resolvedBox"
                width: parent.width
                model: panelState.resolved
                currentIndex: panelState.selectedIndex
                displayText: panelState.selectedIp
                enabled: !panelState.running
                FocusHandOver.to: stopButton
                Accessible.name: "Resolved IPv4 — select one"
                Accessible.onPressAction: if (enabled) popup.open()
                onActivated: index => panelState.selectAddress(panelState.resolved[index])
            }
        }

        Label {
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: Theme.textNote
            color: Theme.muted
            text: "One selected address is pinned for the run; it is never re-resolved mid-run. Stop cannot retract a DNS query already sent."
        }

        Column {
            spacing: Theme.spaceTight

            Label {
                text: "Echo count"
                font.pixelSize: Theme.textSmall
                color: Theme.muted
            }
            ThemedComboBox {
                objectName: "echoCountBox"
                model: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
                currentIndex: panelState.echoCount - 1
                enabled: panelState.idle
                FocusHandOver.to: stopButton
                Accessible.name: "Echo count"
                Accessible.onPressAction: if (enabled) popup.open()
                onActivated: index => panelState.chooseEchoCount(model[index])
            }
        }

        Label {
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: Theme.textNote
            color: Theme.muted
            text: "One echo at a time. 1-second reply wait; bounded adapter deadline. No TCP fallback."
        }

        Flow {
            width: parent.width
            spacing: Theme.spaceMedium

            FilledButton {
                id: startButton
                objectName: "startPingButton"
                text: "Start ping"
                enabled: panelState.canStart
                FocusHandOver.to: stopButton
                Accessible.onPressAction: if (enabled) panelState.start()
                onClicked: panelState.start()
            }

            OutlinedButton {
                id: stopButton
                objectName: "stopPingButton"
                text: "Stop"
                icon.source: Icons.stop
                visible: panelState.running || panelState.resolving
                FocusHandOver.to: startButton
                Accessible.onPressAction: panelState.stop()
                onClicked: panelState.stop()
            }
        }

        Label {
            objectName: "pingStatus"
            width: parent.width
            wrapMode: Text.Wrap
            text: panelState.status
        }

        Label {
            objectName: "selectedLine"
            width: parent.width
            visible: panelState.selectedIp !== ""
            text: "Selected IP: " + panelState.selectedIp
        }

        Column {
            objectName: "pingResults"
            width: parent.width
            spacing: Theme.spaceSmall
            visible: panelState.rowCount > 0

            Label {
                objectName: "completedLine"
                width: parent.width
                wrapMode: Text.Wrap
                text: panelState.completedLine
            }
            Label {
                objectName: "lossLine"
                width: parent.width
                wrapMode: Text.Wrap
                text: panelState.lossLine
            }
            Label {
                objectName: "rttLine"
                width: parent.width
                wrapMode: Text.Wrap
                text: panelState.rttLine
            }
            Label {
                objectName: "pingErrorLine"
                width: parent.width
                wrapMode: Text.Wrap
                visible: text !== ""
                color: Theme.warning
                text: panelState.errorLine
            }
            CopyableText {
                objectName: "pingPermissionHint"
                width: parent.width
                color: Theme.muted
                text: panelState.permissionHint
            }
            Label {
                width: parent.width
                wrapMode: Text.Wrap
                font.pixelSize: Theme.textNote
                color: Theme.muted
                text: "RTT is measured for validated echoes only. Unavailable timing is not estimated. No response does not mean offline."
            }
            Label {
                objectName: "replyLegend"
                visible: panelState.replyLines.length > 0
                text: "Green dot means device answered ICMP."
            }
            Repeater {
                objectName: "replyLines"
                model: panelState.replyLines

                Row {
                    id: replyLine
                    required property var modelData
                    spacing: Theme.space

                    ReplyAddress {
                        ip: replyLine.modelData.ip
                        responding: true
                    }
                    Label {
                        objectName: "replyDetail"
                        text: replyLine.modelData.detail
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }
}
