pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tabulo

// The concrete hosts of ~/.ssh/config to choose from; those chosen become stored servers.
Dialog {
    id: dialog
    objectName: "importDialog"
    anchors.centerIn: parent
    modal: true
    // Black dimming in both schemes: the stock grey lightens a dark window.
    Overlay.modal: Rectangle {
        color: Theme.scrim
    }
    title: qsTr("Import from ~/.ssh/config")
    standardButtons: Dialog.Cancel

    // Reads the file and adds the chosen hosts; loaded by whoever opens the dialog.
    required property ServerImport importer
    // Rows of importer.hosts; each opening reads the file afresh, so it starts empty.
    property var chosen: []
    onAboutToShow: dialog.chosen = []

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Label {
            visible: dialog.importer.loading || dialog.importer.hosts.length === 0
            text: dialog.importer.loading ? qsTr("Reading ~/.ssh/config…") : qsTr("No concrete hosts found.")
        }
        ListView {
            id: importList
            objectName: "importList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: dialog.importer.hosts
            delegate: CheckBox {
                id: pick
                objectName: "importHost"
                required property int index
                required property var modelData
                width: importList.width
                enabled: !pick.modelData.present
                checked: dialog.chosen.indexOf(pick.index) >= 0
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
                      + (pick.modelData.identityFile !== "" ? " · " + pick.modelData.identityFile : qsTr(" · agent"))
                      + (pick.modelData.present ? qsTr(" (already added)") : "")
                onToggled: {
                    const list = dialog.chosen.filter(i => i !== pick.index)
                    if (checked)
                        list.push(pick.index)
                    dialog.chosen = list
                }
            }
        }
        Repeater {
            model: dialog.importer.notes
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
            text: qsTr("Add chosen hosts")
            enabled: dialog.chosen.length > 0
            onClicked: {
                dialog.importer.addChosen(dialog.chosen)
                dialog.chosen = []
                dialog.close()
            }
        }
    }
}
