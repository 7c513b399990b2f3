import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

Page {
    id: page
    objectName: "homePage"

    header: ToolBar {
        Material.background: Theme.surfaceContainer
        Material.foreground: Theme.surfaceText
        height: 64

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 8

            Label {
                text: qsTr("Run Command")
                font.pixelSize: 22
                color: Theme.surfaceText
                Layout.rightMargin: 16
            }
            Switch {
                id: modeSwitch
                objectName: "modeSwitch"
                // On runs on the selected servers over SSH, off runs here.
                checked: !CommandViewModel.isLocal
                // Reached with Tab; a click leaves the keyboard in the command field.
                focusPolicy: Qt.TabFocus
                Accessible.name: serverLabel.text
                // The view model decides: the switch only asks it to flip.
                onToggled: {
                    CommandViewModel.toggleExecuteMode()
                    checked = Qt.binding(() => !CommandViewModel.isLocal)
                }
            }
            // Where the next run goes, and how its line is read there: a local run starts the
            // program as typed, a server's shell reads pipes and quotes.
            Label {
                id: serverLabel
                objectName: "serverLabel"
                text: CommandViewModel.isLocal ? qsTr("Run here, without a shell")
                      : !ServerStore.hasSelectedConfig ? qsTr("Run on a server: none selected")
                      : ServerStore.selectedServerCount > 1
                        ? qsTr("Run on %1, through their shells").arg(ServerStore.selectedConfigName)
                        : qsTr("Run on %1, through its shell").arg(ServerStore.selectedConfigName)
                // A server's name is the user's text, never markup.
                textFormat: Text.PlainText
                color: !CommandViewModel.isLocal && !ServerStore.hasSelectedConfig ? Theme.error
                                                                                       : Theme.surfaceText
                elide: Text.ElideRight
                Layout.maximumWidth: 420
                // Several servers read "3 servers": their names are a hover away.
                ToolTip.visible: serverHover.hovered && ServerStore.selectedServerCount > 1
                                 && !CommandViewModel.isLocal
                ToolTip.text: ServerStore.selectedServersText
                ToolTip.delay: 400
                HoverHandler {
                    id: serverHover
                }
            }
            Item { Layout.fillWidth: true }
            IconToolButton {
                objectName: "settingsAction"
                glyph: Icons.settings
                tip: qsTr("SSH Config")
                onClicked: page.StackView.view.push(settingsPage)
            }
            IconToolButton {
                objectName: "sessionsAction"
                glyph: Icons.storage
                tip: qsTr("Recorded watch sessions")
                onClicked: page.StackView.view.push(sessionsPage)
            }
            IconToolButton {
                objectName: "historyAction"
                glyph: Icons.history
                tip: qsTr("Go to History and Favorites Page")
                onClicked: page.StackView.view.push(historyPage)
            }
        }
    }

    // Back from the history or the settings screen: the keyboard returns to the command field.
    StackView.onActivated: commandInput.focusCommand()

    // Escape stops the run (and the watch) from anywhere on this screen.
    Shortcut {
        objectName: "stopShortcut"
        sequence: "Esc"
        enabled: page.StackView.status === StackView.Active && (CommandViewModel.current.isRunning || CommandViewModel.watch.isWatching)
        onActivated: CommandViewModel.stop()
    }

    Component {
        id: settingsPage
        SSHSettingsPage {
            // The store has the choice already; the window's view model follows it.
            onSelected: Notices.show(qsTr("SSH Server (%1) Selected").arg(ServerStore.selectedConfigName))
            onSelectedMany: Notices.show(ServerStore.selectedServerCount > 1
                                         ? qsTr("SSH Servers (%1) Selected").arg(ServerStore.selectedServersText)
                                         : qsTr("SSH Server (%1) Selected").arg(ServerStore.selectedConfigName))
        }
    }
    Component {
        id: historyPage
        HistoryFavoritesPage {}
    }
    Component {
        id: sessionsPage
        WatchSessionsPage {
            // A recorded session is looked at, not run: the watch in progress ends first.
            onOpenRequested: path => {
                CommandViewModel.stop()
                CommandViewModel.watch.timeline.openSession(path)
            }
        }
    }

    // Charts the grid's selected cells; a selection that cannot be charted says why.
    function chartSelection() {
        const problem = CommandViewModel.watch.timeline.chart.chartSelection(table.grid.selection)
        if (problem.length > 0)
            Notices.show(problem)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        CommandInput {
            id: commandInput
            Layout.fillWidth: true
        }
        WatchTimelineBar {
            id: timelineBar
            timeline: CommandViewModel.watch.timeline
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            onChartRequested: page.chartSelection()
        }
        // Grid above, log below, the share between them dragged by the user and kept for the
        // next start.
        SplitView {
            id: split
            objectName: "resultSplit"
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Vertical

            handle: Rectangle {
                implicitHeight: 6
                color: SplitHandle.pressed || SplitHandle.hovered ? Theme.outline : Theme.outlineVariant
            }

            CommandTable {
                id: table
                SplitView.fillHeight: true
                SplitView.minimumHeight: 96
            }
            WatchChartPane {
                chart: CommandViewModel.watch.timeline.chart
                visible: CommandViewModel.watch.timeline.chart.open
                SplitView.preferredHeight: 240
                SplitView.minimumHeight: 120
            }
            TerminalLog {
                id: log
                // The stored height may arrive after the window is shown; it is taken then.
                SplitView.preferredHeight: WindowSettings.logHeight
                SplitView.minimumHeight: 48
            }
            // Kept once the user lets go of the handle, not at every pixel of the drag.
            onResizingChanged: if (!resizing) WindowSettings.logHeight = log.height
        }
    }

}
