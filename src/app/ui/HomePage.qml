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
                text: "Run Command"
                font.pixelSize: 22
                color: Theme.surfaceText
                Layout.rightMargin: 16
            }
            Label {
                text: "SSH"
                color: Theme.surfaceText
            }
            Switch {
                id: modeSwitch
                objectName: "modeSwitch"
                // Reached with Tab; a click leaves the keyboard in the command field.
                focusPolicy: Qt.TabFocus
                checked: CommandViewModel.isLocal
                // The view model decides: the switch only asks it to flip.
                onToggled: {
                    CommandViewModel.toggleExecuteMode()
                    checked = Qt.binding(() => CommandViewModel.isLocal)
                }
            }
            Label {
                text: "Local"
                color: Theme.surfaceText
            }
            Label {
                objectName: "serverLabel"
                visible: !CommandViewModel.isLocal
                text: CommandViewModel.hasSelectedConfig ? CommandViewModel.selectedConfigName : "Server Not Selected"
                // A server's name is the user's text, never markup.
                textFormat: Text.PlainText
                font.italic: true
                font.pixelSize: 12
                color: Theme.surfaceVariantText
                elide: Text.ElideRight
                Layout.maximumWidth: 240
                Layout.leftMargin: 8
                // Several servers read "3 servers": their names are a hover away.
                ToolTip.visible: serverHover.hovered && CommandViewModel.selectedServerCount > 1
                ToolTip.text: CommandViewModel.selectedServersText
                ToolTip.delay: 400
                HoverHandler {
                    id: serverHover
                }
            }
            Item { Layout.fillWidth: true }
            IconToolButton {
                objectName: "settingsAction"
                glyph: Icons.settings
                tip: "SSH Config"
                onClicked: page.StackView.view.push(settingsPage)
            }
            IconToolButton {
                objectName: "historyAction"
                glyph: Icons.history
                tip: "Go to History and Favorites Page"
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
        enabled: page.StackView.status === StackView.Active && (CommandViewModel.isRunning || CommandViewModel.isWatching)
        onActivated: CommandViewModel.stop()
    }

    Component {
        id: settingsPage
        SSHSettingsPage {
            onSelect: record => {
                CommandViewModel.selectServer(record)
                Notices.show("SSH Server (" + CommandViewModel.selectedConfigName + ") Selected")
            }
            onSelectMany: records => {
                CommandViewModel.selectServers(records)
                Notices.show(CommandViewModel.selectedServerCount > 1
                             ? "SSH Servers (" + CommandViewModel.selectedServersText + ") Selected"
                             : "SSH Server (" + CommandViewModel.selectedConfigName + ") Selected")
            }
        }
    }
    Component {
        id: historyPage
        HistoryFavoritesPage {}
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        CommandInput {
            id: commandInput
            Layout.fillWidth: true
        }
        CommandTable {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        TerminalLog {
            Layout.fillWidth: true
            Layout.preferredHeight: 200
        }
    }
}
