import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The stored SSH servers: a form to create or edit one, and the list to connect to, edit or
// delete them. Each opening loads the list afresh; every change is saved at once.
Page {
    id: page
    objectName: "sshSettingsPage"
    title: "SSH Config"

    // Connect hands the chosen record (an SSHConfigPtr in a QVariant) to the opener, then
    // the screen closes itself.
    signal select(var record)

    // Glyphs of the Material Icons font that the shared icon list does not name yet.

    readonly property alias settings: settings

    SSHSettingsViewModel {
        id: settings
    }

    function _close() {
        if (page.StackView.view)
            page.StackView.view.pop()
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
        }
    }

    background: Rectangle {
        color: Theme.surface
    }

    // One scrolling column: the form, then the servers, so that a short window still reaches
    // every part of it.
    ListView {
        id: servers
        objectName: "serverList"
        anchors.fill: parent
        clip: true
        model: settings
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        readonly property real columnWidth: Math.min(width - 48, 760)
        readonly property real columnX: (width - columnWidth) / 2

        header: Item {
            width: servers.width
            implicitHeight: form.implicitHeight + 24

            ColumnLayout {
                id: form
                x: servers.columnX
                y: 16
                width: servers.columnWidth
                spacing: 10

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
                ServerField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    label: "Password"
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
        }

        delegate: Item {
            id: entry
            required property int index
            required property string name
            required property string subtitle

            width: servers.width
            implicitHeight: line.implicitHeight

            ServerLine {
                id: line
                objectName: "server" + entry.index
                x: servers.columnX - 16
                width: servers.columnWidth + 24
                title: entry.name
                subtitle: entry.subtitle
                current: settings.editingIndex === entry.index
                onConnectRequested: page._connect(entry.index)
                onEditRequested: settings.loadToForm(entry.index)
                onDeleteRequested: settings.deleteConfig(entry.index)
            }
        }

        footer: Item {
            width: servers.width
            implicitHeight: 24
        }
    }
}
