pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The recorded watch sessions, newest first: command, servers, start, ticks and size. Opening
// one shows its timeline on the home screen without running anything; deleting one removes
// its file once confirmed. A session that cannot be read is listed with its problem.
Page {
    id: page
    objectName: "watchSessionsPage"
    title: qsTr("Watch Sessions")

    // Asks the home screen to show this session's timeline.
    signal openRequested(string path)

    function _close() {
        if (page.StackView.view)
            page.StackView.view.pop()
    }
    Shortcut {
        objectName: "backShortcut"
        sequences: ["Esc", "Alt+Left", "Back"]
        enabled: page.StackView.status === StackView.Active && !confirm.visible
        onActivated: page._close()
    }

    WatchSessionModel {
        id: sessions
        objectName: "sessionModel"
    }
    Component.onCompleted: sessions.reload()

    header: ToolBar {
        Material.background: Theme.surfaceContainer
        Material.foreground: Theme.surfaceText
        Material.elevation: 0
        height: 64

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 16
            spacing: 4

            IconToolButton {
                objectName: "backButton"
                glyph: Icons.arrowBack
                iconColor: Theme.surfaceText
                tip: qsTr("Back")
                onClicked: page._close()
            }
            Label {
                objectName: "pageTitle"
                Layout.fillWidth: true
                text: page.title
                font.pixelSize: 22
                color: Theme.surfaceText
                elide: Text.ElideRight
            }
        }
    }

    background: Rectangle {
        color: Theme.surface
    }

    Label {
        objectName: "noSessions"
        anchors.centerIn: parent
        visible: !sessions.loading && sessions.count === 0
        text: qsTr("No recorded watch sessions. Start a watch to record one.")
        color: Theme.surfaceVariantText
    }

    ListView {
        id: list
        objectName: "sessionList"
        anchors.fill: parent
        model: sessions
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: line
            required property int index
            required property string command
            required property string servers
            required property string started
            required property int ticks
            required property string size
            required property string problem
            required property string path
            width: list.width
            height: 64
            onClicked: {
                if (line.problem.length > 0) {
                    Notices.fail(line.problem)
                    return
                }
                page.openRequested(line.path)
                page._close()
            }

            contentItem: RowLayout {
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: line.command
                        textFormat: Text.PlainText
                        font.family: "monospace"
                        elide: Text.ElideRight
                        color: Theme.surfaceText
                    }
                    Label {
                        Layout.fillWidth: true
                        text: line.problem.length > 0
                              ? line.problem
                              : qsTr("%1 · %2 · %3 · %4").arg(line.started).arg(line.servers)
                                .arg(line.ticks === 1 ? qsTr("1 tick") : qsTr("%1 ticks").arg(line.ticks)).arg(line.size)
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: line.problem.length > 0 ? Theme.error : Theme.surfaceVariantText
                    }
                }
                IconToolButton {
                    objectName: "deleteSession"
                    glyph: Icons.deleteIcon
                    tip: qsTr("Delete this session")
                    onClicked: confirm.ask(line.index, line.command)
                }
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "deleteSessionDialog"
        property int row: -1
        property string command: ""
        function ask(row: int, command: string) {
            confirm.row = row
            confirm.command = command
            confirm.open()
        }
        anchors.centerIn: parent
        modal: true
        title: qsTr("Delete this session?")
        standardButtons: Dialog.Cancel | Dialog.Ok
        contentWidth: Math.min(420, page.width - 96)
        Label {
            text: qsTr("The recorded ticks of “%1” are deleted for good.").arg(confirm.command)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: confirm.contentWidth
        }
        onAccepted: sessions.remove(confirm.row)
    }
}
