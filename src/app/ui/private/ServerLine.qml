import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Tabulo

// One stored server on the settings screen: its name, user@host:port, how it logs in, the
// fingerprint of its known host key, a check box to run on it together with other servers,
// and the Connect, Edit, Forget host key and Delete buttons. Only the controls act; the line
// itself does not.
Pane {
    id: line

    property string title: ""
    property string subtitle: ""
    property string authLabel: ""
    property string hostKey: "" // "TYPE SHA256:…", empty while no key is known
    property bool current: false
    // Checked to run on together with the other checked servers.
    property bool checked: false

    signal connectRequested()
    signal editRequested()
    signal deleteRequested()
    signal forgetKeyRequested()
    signal checkToggled(bool on)

    // Glyphs of the Material Icons font that the shared icon list does not name yet.

    implicitHeight: Math.max(72, contentItem.implicitHeight + topPadding + bottomPadding)
    leftPadding: 4
    rightPadding: 8
    topPadding: 8
    bottomPadding: 8
    Material.elevation: 0
    background: Rectangle {
        // The record in the form is marked, so that Update is never a surprise.
        color: line.current ? Theme.secondaryContainer : "transparent"
        radius: 12
        // The row that has the keyboard is ringed: Space and Enter act on it.
        border.width: line.keyFocus ? 2 : 0
        border.color: Theme.primary
    }

    // One of this row's controls was reached with the keyboard.
    readonly property Item focusedItem: Window.activeFocusItem
    readonly property bool keyFocus: {
        const control = line.focusedItem as T.Control
        if (control === null || !control.visualFocus)
            return false
        for (let item = control.parent; item; item = item.parent) {
            if (item === line)
                return true
        }
        return false
    }

    contentItem: RowLayout {
        spacing: 16

        CheckBox {
            objectName: "serverCheck"
            // Reached with Tab, where the ring shows it; a click leaves the keyboard where it
            // was, so that a later Space cannot untick the row unseen.
            focusPolicy: Qt.TabFocus
            checked: line.checked
            Accessible.name: qsTr("Run on %1").arg(line.title)
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Run on this server together with the other checked ones")
            ToolTip.delay: 600
            onToggled: {
                line.checkToggled(checked)
                checked = Qt.binding(() => line.checked)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "serverName"
                Layout.fillWidth: true
                text: line.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 16
                color: line.current ? Theme.secondaryContainerText : Theme.surfaceText
            }
            Label {
                objectName: "serverAddress"
                Layout.fillWidth: true
                text: line.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 14
                color: line.current ? Theme.secondaryContainerText : Theme.surfaceVariantText
            }
            Label {
                objectName: "serverHostKey"
                Layout.fillWidth: true
                text: line.authLabel + " · " + (line.hostKey !== "" ? qsTr("Host key %1").arg(line.hostKey)
                                                                    : qsTr("No host key known yet"))
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: line.current ? Theme.secondaryContainerText : Theme.surfaceVariantText
            }
        }
        TextPillButton {
            objectName: "forgetKeyButton"
            visible: line.hostKey !== ""
            text: qsTr("Forget host key")
            onClicked: line.forgetKeyRequested()
        }
        IconToolButton {
            objectName: "connectButton"
            glyph: Icons.login
            iconColor: Theme.primary
            tip: qsTr("Connect To This Server")
            onClicked: line.connectRequested()
        }
        IconToolButton {
            objectName: "editButton"
            glyph: Icons.edit
            Accessible.name: qsTr("Edit")
            onClicked: line.editRequested()
        }
        IconToolButton {
            objectName: "deleteButton"
            glyph: Icons.deleteIcon
            Accessible.name: qsTr("Delete")
            onClicked: line.deleteRequested()
        }
    }
}
