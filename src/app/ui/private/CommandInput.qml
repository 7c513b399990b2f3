import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

Pane {
    id: bar
    objectName: "commandInput"
    padding: 12
    topPadding: 24
    Material.background: Theme.surface

    readonly property bool favorite: CommandViewModel.commandIsFavorite

    // The command field is where the keyboard belongs on this screen: after Run, Stop, the
    // interval dialog or a return from another screen, typing and Enter work at once.
    function focusCommand() {
        commandField.forceActiveFocus()
    }

    // Up and Down step through the history as in a shell: Up to older lines, Down back to
    // newer ones and past the newest to what was being typed. Typing starts afresh.
    property int historyIndex: -1
    property string draft: ""
    function stepHistory(step: int) {
        const list = CommandViewModel.history
        const next = bar.historyIndex + step
        if (next < -1 || next >= list.length)
            return
        if (bar.historyIndex === -1)
            bar.draft = commandField.text
        bar.historyIndex = next
        CommandViewModel.commandText = next === -1 ? bar.draft : list[next]
        commandField.cursorPosition = commandField.text.length
    }
    Connections {
        target: CommandViewModel.current
        function onRunStateChanged() {
            if (CommandViewModel.current.isRunning)
                bar.historyIndex = -1
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 12

        TextField {
            id: commandField
            objectName: "commandField"
            Layout.fillWidth: true
            // The label sits in the field while it is empty and idle, above it otherwise.
            placeholderText: activeFocus ? "" : qsTr("Enter Command")
            font.family: "monospace"
            selectByMouse: true
            // A pasted command line is taken whole, however long: the default limit would
            // cut it without a word.
            maximumLength: 2147483647
            rightPadding: star.width + 8
            text: CommandViewModel.commandText
            onTextEdited: {
                CommandViewModel.commandText = text
                bar.historyIndex = -1
            }
            Keys.onUpPressed: bar.stepHistory(1)
            Keys.onDownPressed: bar.stepHistory(-1)
            onAccepted: CommandViewModel.run()
            // The field takes Escape for itself before any shortcut sees it: stop from here too.
            Keys.onEscapePressed: event => {
                if (CommandViewModel.current.isRunning || CommandViewModel.watch.isWatching)
                    CommandViewModel.stop()
                else
                    event.accepted = false
            }
            Component.onCompleted: forceActiveFocus()

            Label {
                objectName: "commandLabel"
                text: qsTr("Enter Command")
                visible: commandField.activeFocus || commandField.text.length > 0
                anchors.bottom: parent.top
                anchors.left: parent.left
                font.family: bar.font.family
                font.pixelSize: 12
                color: commandField.activeFocus ? Theme.primary : Theme.surfaceVariantText
            }

            IconToolButton {
                id: star
                objectName: "favoriteStar"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                glyph: bar.favorite ? Icons.star : Icons.starBorder
                iconColor: bar.favorite ? "#FFC107" : Theme.surfaceVariantText
                tip: bar.favorite ? qsTr("Remove from favorites") : qsTr("Add to favorites")
                focusPolicy: Qt.NoFocus
                onClicked: CommandViewModel.toggleFavorite()
            }
        }

        // Run turns into Stop while a run is in progress, in the same place. A watch's ticks
        // leave it alone (Watch has turned into Stop): a button flipping at every tick would
        // redraw the window twice per tick even when the output has not changed.
        PillButton {
            objectName: "runButton"
            readonly property bool stops: CommandViewModel.current.isRunning && !CommandViewModel.watch.isWatching
            // Reached with Tab; a click leaves the keyboard in the command field.
            focusPolicy: Qt.TabFocus
            glyph: stops ? Icons.stop : Icons.play
            text: stops ? qsTr("Stop") : qsTr("Run")
            fillColor: stops ? Theme.error : Theme.primary
            textColor: stops ? Theme.errorText : Theme.primaryText
            onClicked: {
                if (stops)
                    CommandViewModel.stop()
                else
                    CommandViewModel.run()
                bar.focusCommand()
            }
        }

        PillButton {
            objectName: "watchButton"
            focusPolicy: Qt.TabFocus
            glyph: CommandViewModel.watch.isWatching ? Icons.stop : Icons.schedule
            text: CommandViewModel.watch.isWatching ? qsTr("Stop") : qsTr("Watch")
            fillColor: CommandViewModel.watch.isWatching ? "#F44336" : Theme.primary
            textColor: CommandViewModel.watch.isWatching ? "#FFFFFF" : Theme.primaryText
            onClicked: {
                if (CommandViewModel.watch.isWatching) {
                    CommandViewModel.stop()
                    bar.focusCommand()
                } else
                    bar._showIntervalDialog()
            }
        }
    }

    function _showIntervalDialog() {
        intervalDialog.open()
    }

    Dialog {
        id: intervalDialog
        objectName: "intervalDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Set Watch Interval (seconds)")
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        Overlay.modal: Rectangle {
            color: Theme.scrim
        }
        width: Math.min(parent ? parent.width - 48 : 400, 400)

        onAboutToShow: {
            // A fresh text each time, starting from the last accepted interval.
            secondsField.text = CommandViewModel.watch.intervalText
            secondsField.forceActiveFocus()
            // The last interval is a suggestion: the first key typed replaces it.
            secondsField.selectAll()
        }
        // However it closed (OK, Cancel, Escape, a click outside): back to the command.
        onClosed: bar.focusCommand()

        TextField {
            id: secondsField
            objectName: "secondsField"
            width: parent.width
            placeholderText: qsTr("Enter interval in seconds")
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            selectByMouse: true
            // Enter does not confirm the dialog.
            Keys.onReturnPressed: event => event.accepted = true
            Keys.onEnterPressed: event => event.accepted = true

            // Always there: the hint inside the field says what to type, this says what it is.
            Label {
                objectName: "secondsLabel"
                text: qsTr("Seconds")
                font.pixelSize: 12
                color: secondsField.activeFocus ? Theme.primary : Theme.surfaceVariantText
                anchors.bottom: parent.top
                anchors.left: parent.left
            }
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            TextPillButton {
                objectName: "intervalCancel"
                text: qsTr("Cancel")
                onClicked: intervalDialog.close()
            }
            PillButton {
                objectName: "intervalOk"
                text: qsTr("OK")
                onClicked: {
                    const seconds = CommandViewModel.parseWatchInterval(secondsField.text)
                    if (seconds < 1) {
                        Notices.show(qsTr("Please enter a valid number > 0"))
                        return
                    }
                    CommandViewModel.watch.intervalText = secondsField.text
                    intervalDialog.close()
                    CommandViewModel.startWatchSeconds(seconds)
                }
            }
        }
    }
}
