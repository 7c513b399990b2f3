pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The stored SSH servers: a form to create or edit one, and the list to connect to, edit or
// delete them, or to forget a server's host key. Hosts of ~/.ssh/config can be imported.
// The records are the server store's; every change is saved at once.
Page {
    id: page
    objectName: "sshSettingsPage"
    title: qsTr("SSH Config")

    // Connect made the row's server the selection, then the screen closes itself.
    signal selected()
    // "Run on N servers" made the checked servers the selection.
    signal selectedMany()

    readonly property alias editor: editor
    readonly property alias importer: importer
    readonly property alias forgetter: forgetter

    // The servers the window runs on together stay checked on every opening; saves are
    // confirmed while the screen is open.
    Component.onCompleted: ServerStore.open()
    Component.onDestruction: ServerStore.close()

    ServerEditor {
        id: editor
    }
    ServerImport {
        id: importer
    }
    HostKeyForget {
        id: forgetter
    }

    function _close() {
        if (page.StackView.view)
            page.StackView.view.pop()
    }
    // Back with the keyboard, as the back button does: Escape, Alt+Left or the Back key (each
    // once: a sequence given twice would make the shortcut ambiguous and fire for neither). An
    // open dialog takes Escape for itself first.
    Shortcut {
        objectName: "backShortcut"
        sequences: ["Esc", "Alt+Left", "Back"]
        enabled: page.StackView.status === StackView.Active
        onActivated: page._close()
    }
    function _connect(row) {
        // The stored record; whatever is typed in the form and not yet stored is dropped.
        ServerStore.chooseRow(row)
        page.selected()
        _close()
    }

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
            TextPillButton {
                objectName: "runOnCheckedButton"
                visible: ServerStore.checkedCount > 0
                text: ServerStore.checkedCount === 1 ? qsTr("Run on 1 server")
                                                     : qsTr("Run on %1 servers").arg(ServerStore.checkedCount)
                onClicked: {
                    ServerStore.chooseChecked()
                    page.selectedMany()
                    page._close()
                }
            }
            TextPillButton {
                objectName: "importButton"
                text: qsTr("Import from ~/.ssh/config")
                onClicked: {
                    importer.load()
                    importDialog.open()
                }
            }
        }
    }

    background: Rectangle {
        color: Theme.surface
    }

    // One scrolling column: the form, then the servers, so that a short window still reaches
    // every part of it.
    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        readonly property real columnWidth: Math.min(width - 48, 760)
        readonly property real columnX: (width - columnWidth) / 2

        Column {
            id: content
            width: scroller.width
            topPadding: 16
            bottomPadding: 24
            spacing: 8

            ColumnLayout {
                id: form
                x: scroller.columnX
                width: scroller.columnWidth
                spacing: 10

                // When the form grows or shrinks (an edit that shows other fields), the list
                // below stays where it is on screen: the row just clicked stays under the pointer.
                property real _laidOutHeight: 0
                onImplicitHeightChanged: {
                    if (_laidOutHeight > 0) {
                        const full = content.topPadding + implicitHeight + content.spacing + rows.height
                                   + content.spacing + groupSection.implicitHeight + content.bottomPadding
                        scroller.contentY = Math.max(0, Math.min(scroller.contentY + implicitHeight - _laidOutHeight,
                                                                 full - scroller.height))
                    }
                    _laidOutHeight = implicitHeight
                }

                ServerField {
                    objectName: "nameField"
                    Layout.fillWidth: true
                    label: qsTr("Name")
                    value: editor.name
                    missing: editor.nameMissing
                    problem: editor.nameProblem
                    onEdited: text => editor.name = text
                }
                ServerField {
                    objectName: "hostField"
                    Layout.fillWidth: true
                    label: qsTr("Host")
                    value: editor.host
                    missing: editor.hostMissing
                    problem: editor.hostProblem
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    onEdited: text => editor.host = text
                }
                ServerField {
                    objectName: "userField"
                    Layout.fillWidth: true
                    label: qsTr("User")
                    value: editor.username
                    missing: editor.usernameMissing
                    problem: editor.usernameProblem
                    inputMethodHints: Qt.ImhNoAutoUppercase
                    onEdited: text => editor.username = text
                }
                Label {
                    text: qsTr("Authentication")
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Theme.surfaceVariantText
                }
                ComboBox {
                    objectName: "authChoice"
                    Layout.fillWidth: true
                    model: [qsTr("Password"), qsTr("SSH agent"), qsTr("Key file")]
                    currentIndex: editor.auth
                    Accessible.name: qsTr("Authentication")
                    onActivated: index => editor.auth = index
                }
                ServerField {
                    objectName: "keyFileField"
                    Layout.fillWidth: true
                    visible: editor.auth === 2
                    label: qsTr("Key file")
                    value: editor.identityFile
                    problem: editor.identityFileProblem
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onEdited: text => editor.identityFile = text
                }
                ServerField {
                    objectName: "passphraseField"
                    Layout.fillWidth: true
                    visible: editor.auth === 2
                    label: qsTr("Key passphrase (if it has one)")
                    value: editor.passphrase
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    onEdited: text => editor.passphrase = text
                }
                ServerField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    visible: editor.passwordShown
                    label: editor.auth === 0 ? qsTr("Password") : qsTr("Password (tried when the key is refused)")
                    value: editor.password
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    onEdited: text => editor.password = text
                }
                ServerField {
                    objectName: "portField"
                    Layout.fillWidth: true
                    label: qsTr("Port")
                    value: editor.port
                    // A numeric keyboard where there is one; any text is accepted.
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    onEdited: text => editor.port = text
                }

                ServerField {
                    objectName: "jumpHostField"
                    Layout.fillWidth: true
                    label: qsTr("Jump host (the name of a saved server to go through; empty: connect directly)")
                    value: editor.jumpHost
                    problem: editor.jumpHostProblem
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onEdited: text => editor.jumpHost = text
                }

                RowLayout {
                    Layout.topMargin: 4
                    spacing: 12

                    PillButton {
                        objectName: "saveButton"
                        glyph: Icons.save
                        text: editor.editing ? qsTr("Update") : qsTr("Create")
                        onClicked: editor.addOrUpdateConfig()
                    }
                    PillButton {
                        objectName: "clearButton"
                        glyph: Icons.clear
                        text: qsTr("Clear")
                        fillColor: Theme.secondaryContainer
                        textColor: Theme.secondaryContainerText
                        onClicked: editor.clearForm()
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 20
                    implicitHeight: 1
                    color: Theme.outlineVariant
                }
                Label {
                    objectName: "listHeading"
                    Layout.topMargin: 12
                    text: qsTr("Registered Servers")
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.surfaceText
                }
                // A damaged servers file: where the user's servers went, for as long as the
                // window is open (the notice at start is gone after a few seconds).
                Label {
                    objectName: "serversFileProblem"
                    visible: ServerStore.fileProblem !== ""
                    Layout.fillWidth: true
                    text: ServerStore.fileProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: Theme.error
                }
            }

            Column {
                id: rows
                width: scroller.width

                Repeater {
                    id: servers
                    objectName: "serverList"
                    model: ServerStore
                    delegate: serverEntry
                }
            }

            // Named groups of servers, run on together like the checked rows.
            ColumnLayout {
                id: groupSection
                x: scroller.columnX
                width: scroller.columnWidth
                spacing: 4

                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    implicitHeight: 1
                    color: Theme.outlineVariant
                }
                RowLayout {
                    Layout.topMargin: 12
                    Layout.fillWidth: true
                    Label {
                        objectName: "groupHeading"
                        Layout.fillWidth: true
                        text: qsTr("Groups")
                        font.pixelSize: 16
                        font.bold: true
                        color: Theme.surfaceText
                    }
                    TextPillButton {
                        objectName: "newGroupButton"
                        enabled: ServerStore.count > 0
                        text: qsTr("New group")
                        onClicked: groupDialog.edit("", [])
                    }
                }
                Label {
                    visible: ServerStore.groups.length === 0
                    text: qsTr("No groups yet. A group is a named set of servers to run on together.")
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    font.pixelSize: 14
                    color: Theme.surfaceVariantText
                }
                Repeater {
                    objectName: "groupList"
                    model: ServerStore.groups
                    delegate: RowLayout {
                        id: group
                        required property var modelData
                        required property int index
                        objectName: "group" + group.index
                        Layout.fillWidth: true
                        spacing: 16

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: group.modelData.label
                                        + (ServerStore.selectedGroup === group.modelData.name ? qsTr(" (selected)") : "")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 16
                                color: Theme.surfaceText
                            }
                            Label {
                                Layout.fillWidth: true
                                text: group.modelData.summary
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 14
                                color: Theme.surfaceVariantText
                            }
                        }
                        IconToolButton {
                            objectName: "runOnGroupButton"
                            glyph: Icons.login
                            iconColor: Theme.primary
                            tip: qsTr("Run On This Group")
                            onClicked: {
                                ServerStore.chooseGroup(group.modelData.name)
                                page.selectedMany()
                                page._close()
                            }
                        }
                        IconToolButton {
                            objectName: "editGroupButton"
                            glyph: Icons.edit
                            Accessible.name: qsTr("Edit group")
                            onClicked: groupDialog.edit(group.modelData.name, group.modelData.members)
                        }
                        IconToolButton {
                            objectName: "deleteGroupButton"
                            glyph: Icons.deleteIcon
                            Accessible.name: qsTr("Delete group")
                            onClicked: ServerStore.removeGroup(group.modelData.name)
                        }
                    }
                }
            }
        }
    }

    ServerGroupDialog {
        id: groupDialog
        width: Math.min(page.width - 48, 560)
        height: Math.min(page.height - 48, 560)
    }

    // One stored server: a delegate of its own, so that a row can grow controls of its own.
    Component {
        id: serverEntry

        Item {
            id: entry
            required property int index
            required property string name
            required property string subtitle
            required property string authLabel
            required property string hostKey
            required property bool checked

            width: scroller.width
            implicitHeight: line.implicitHeight
            height: implicitHeight

            ServerLine {
                id: line
                objectName: "server" + entry.index
                x: scroller.columnX - 16
                width: scroller.columnWidth + 24
                title: entry.name
                subtitle: entry.subtitle
                authLabel: entry.authLabel
                hostKey: entry.hostKey
                current: editor.editingIndex === entry.index
                checked: entry.checked
                onCheckToggled: on => ServerStore.setChecked(entry.index, on)
                onConnectRequested: page._connect(entry.index)
                onEditRequested: editor.loadToForm(entry.index)
                onDeleteRequested: ServerStore.remove(entry.index)
                onForgetKeyRequested: forgetDialog.ask(entry.index)
            }
        }
    }

    ForgetHostKeyDialog {
        id: forgetDialog
        width: Math.min(page.width - 48, 560)
        forgetter: page.forgetter
    }

    ImportHostsDialog {
        id: importDialog
        width: Math.min(page.width - 48, 640)
        height: Math.min(page.height - 48, 560)
        importer: page.importer
    }
}
