pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The stored SSH servers: a form to create or edit one, and the list to connect to, edit or
// delete them, or to forget a server's host key. Hosts of ~/.ssh/config can be imported.
// Each opening loads the list afresh; every change is saved at once.
Page {
    id: page
    objectName: "sshSettingsPage"
    title: "SSH Config"

    // Connect hands the chosen record (an SSHConfigPtr in a QVariant) to the opener, then
    // the screen closes itself.
    signal select(var record)
    // "Run on N servers" hands the checked records over together, in the list's order.
    signal selectMany(var records)

    // Glyphs of the Material Icons font that the shared icon list does not name yet.

    readonly property alias settings: settings

    SSHSettingsViewModel {
        id: settings
        // The servers the window runs on together stay checked on every opening.
        Component.onCompleted: {
            if (CommandViewModel.selectedServerCount > 1)
                settings.checkRecords(CommandViewModel.selectedServerRecords())
        }
        // A selected server follows its record: an edit or a deletion here reaches the window.
        onRecordReplaced: (before, after) => CommandViewModel.serverRecordReplaced(before, after)
        onRecordRemoved: record => CommandViewModel.serverRecordRemoved(record)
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
        page.select(settings.recordAt(row))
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
                tip: "Back"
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
                visible: settings.checkedCount > 0
                text: settings.checkedCount === 1 ? "Run on 1 server" : "Run on " + settings.checkedCount + " servers"
                onClicked: {
                    page.selectMany(settings.checkedRecords())
                    page._close()
                }
            }
            TextPillButton {
                objectName: "importButton"
                text: "Import from ~/.ssh/config"
                onClicked: {
                    settings.loadImport()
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
                                   + content.bottomPadding
                        scroller.contentY = Math.max(0, Math.min(scroller.contentY + implicitHeight - _laidOutHeight,
                                                                 full - scroller.height))
                    }
                    _laidOutHeight = implicitHeight
                }

                ServerField {
                    objectName: "nameField"
                    Layout.fillWidth: true
                    label: "Name"
                    value: settings.name
                    missing: settings.nameMissing
                    onEdited: text => settings.name = text
                }
                ServerField {
                    objectName: "hostField"
                    Layout.fillWidth: true
                    label: "Host"
                    value: settings.host
                    missing: settings.hostMissing
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    onEdited: text => settings.host = text
                }
                ServerField {
                    objectName: "userField"
                    Layout.fillWidth: true
                    label: "User"
                    value: settings.username
                    missing: settings.usernameMissing
                    inputMethodHints: Qt.ImhNoAutoUppercase
                    onEdited: text => settings.username = text
                }
                Label {
                    text: "Authentication"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Theme.surfaceVariantText
                }
                ComboBox {
                    objectName: "authChoice"
                    Layout.fillWidth: true
                    model: ["Password", "SSH agent", "Key file"]
                    currentIndex: settings.auth
                    Accessible.name: "Authentication"
                    onActivated: index => settings.auth = index
                }
                ServerField {
                    objectName: "keyFileField"
                    Layout.fillWidth: true
                    visible: settings.auth === 2
                    label: "Key file"
                    value: settings.identityFile
                    problem: settings.identityFileProblem
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onEdited: text => settings.identityFile = text
                }
                ServerField {
                    objectName: "passphraseField"
                    Layout.fillWidth: true
                    visible: settings.auth === 2
                    label: "Key passphrase (if it has one)"
                    value: settings.passphrase
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    onEdited: text => settings.passphrase = text
                }
                ServerField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    visible: settings.passwordShown
                    label: settings.auth === 0 ? "Password" : "Password (tried when the key is refused)"
                    value: settings.password
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    onEdited: text => settings.password = text
                }
                ServerField {
                    objectName: "portField"
                    Layout.fillWidth: true
                    label: "Port"
                    value: settings.port
                    // A numeric keyboard where there is one; any text is accepted.
                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                    onEdited: text => settings.port = text
                }

                RowLayout {
                    Layout.topMargin: 4
                    spacing: 12

                    PillButton {
                        objectName: "saveButton"
                        glyph: Icons.save
                        text: settings.editing ? "Update" : "Create"
                        onClicked: settings.addOrUpdateConfig()
                    }
                    PillButton {
                        objectName: "clearButton"
                        glyph: Icons.clear
                        text: "Clear"
                        fillColor: Theme.secondaryContainer
                        textColor: Theme.secondaryContainerText
                        onClicked: settings.clearForm()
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
                    text: "Registered Servers"
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.surfaceText
                }
            }

            Column {
                id: rows
                width: scroller.width

                Repeater {
                    id: servers
                    objectName: "serverList"
                    model: settings
                    delegate: serverEntry
                }
            }
        }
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
                current: settings.editingIndex === entry.index
                checked: entry.checked
                onCheckToggled: on => settings.setChecked(entry.index, on)
                onConnectRequested: page._connect(entry.index)
                onEditRequested: settings.loadToForm(entry.index)
                onDeleteRequested: settings.deleteConfig(entry.index)
                onForgetKeyRequested: {
                    forgetDialog.row = entry.index
                    settings.prepareForget(entry.index)
                    forgetDialog.open()
                }
            }
        }
    }

    // Forgetting a key is how a key that changed for a known reason is accepted: the user
    // sees both fingerprints before the next run trusts the presented one.
    Dialog {
        id: forgetDialog
        objectName: "forgetDialog"
        property int row: -1
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 560)
        modal: true
        // Black dimming in both schemes: the stock grey lightens a dark window.
        Overlay.modal: Rectangle {
            color: Theme.scrim
        }
        title: "Forget host key?"
        standardButtons: Dialog.Cancel

        ColumnLayout {
            width: parent.width
            spacing: 8
            Label {
                objectName: "forgetKnownLabel"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: "Known key: " + (settings.forgetKnown !== "" ? settings.forgetKnown : "none")
            }
            Label {
                objectName: "forgetPresentedLabel"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: "Key the server presents now: " + settings.forgetPresented
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Confirming records the key shown here as the server's key; a server that later "
                      + "presents another key is refused again."
                color: Theme.surfaceVariantText
            }
            TextPillButton {
                objectName: "confirmForgetButton"
                Layout.alignment: Qt.AlignRight
                text: "Forget host key"
                // Only with both fingerprints in view: forgetting without the presented key would
                // trust whatever key the server shows next, unseen.
                enabled: settings.forgetRow === forgetDialog.row && settings.forgetKeyPresented
                onClicked: {
                    settings.forgetHostKey(forgetDialog.row)
                    forgetDialog.close()
                }
            }
        }
    }

    Dialog {
        id: importDialog
        objectName: "importDialog"
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 640)
        height: Math.min(page.height - 48, 560)
        modal: true
        // Black dimming in both schemes: the stock grey lightens a dark window.
        Overlay.modal: Rectangle {
            color: Theme.scrim
        }
        title: "Import from ~/.ssh/config"
        standardButtons: Dialog.Cancel

        // Rows of settings.importHosts; each opening reads the file afresh, so it starts empty.
        property var chosen: []
        onAboutToShow: importDialog.chosen = []

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                visible: settings.importLoading || settings.importHosts.length === 0
                text: settings.importLoading ? "Reading ~/.ssh/config…" : "No concrete hosts found."
            }
            ListView {
                id: importList
                objectName: "importList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: settings.importHosts
                delegate: CheckBox {
                    id: pick
                    objectName: "importHost"
                    required property int index
                    required property var modelData
                    width: importList.width
                    enabled: !pick.modelData.present
                    checked: importDialog.chosen.indexOf(pick.index) >= 0
                    // Host names and paths come from a file: shown as typed, never as markup.
                    contentItem: Label {
                        text: pick.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        leftPadding: pick.indicator.width + pick.spacing
                        color: pick.enabled ? Theme.surfaceText : Theme.surfaceVariantText
                    }
                    text: pick.modelData.alias + " — " + pick.modelData.user + "@" + pick.modelData.hostName
                          + ":" + pick.modelData.port
                          + (pick.modelData.identityFile !== "" ? " · " + pick.modelData.identityFile : " · agent")
                          + (pick.modelData.present ? " (already added)" : "")
                    onToggled: {
                        const list = importDialog.chosen.filter(i => i !== pick.index)
                        if (checked)
                            list.push(pick.index)
                        importDialog.chosen = list
                    }
                }
            }
            Repeater {
                model: settings.importNotes
                delegate: Label {
                    id: note
                    objectName: "importNote"
                    required property string modelData
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.surfaceVariantText
                    text: note.modelData
                }
            }
            TextPillButton {
                objectName: "addImportedButton"
                Layout.alignment: Qt.AlignRight
                text: "Add chosen hosts"
                enabled: importDialog.chosen.length > 0
                onClicked: {
                    settings.importChosen(importDialog.chosen)
                    importDialog.chosen = []
                    importDialog.close()
                }
            }
        }
    }
}
