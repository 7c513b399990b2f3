pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tabulo

// Makes or changes a group: its name and which servers belong to it. A new group starts
// with the checked servers.
Dialog {
    id: dialog
    objectName: "groupDialog"
    anchors.centerIn: parent
    modal: true
    Overlay.modal: Rectangle {
        color: Theme.scrim
    }
    title: dialog.oldName === "" ? qsTr("New group") : qsTr("Edit group")
    standardButtons: Dialog.Cancel

    property string oldName: ""
    property string name: ""
    property var members: []
    property string problem: ""

    function edit(name, members) {
        oldName = name
        dialog.name = name
        problem = ""
        dialog.members = name === "" ? ServerStore.checkedNames() : members.slice()
        open()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        ServerField {
            objectName: "groupNameField"
            Layout.fillWidth: true
            label: qsTr("Group name")
            value: dialog.name
            problem: dialog.problem
            onEdited: text => dialog.name = text
        }
        ListView {
            id: memberList
            objectName: "groupMembers"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: ServerStore.names
            delegate: CheckBox {
                id: member
                required property string modelData
                width: memberList.width
                text: ServerStore.shown(member.modelData)
                checked: dialog.members.indexOf(member.modelData) >= 0
                contentItem: Label {
                    text: member.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    leftPadding: member.indicator.width + member.spacing
                    color: Theme.surfaceText
                }
                onToggled: {
                    const list = dialog.members.filter(m => m !== member.modelData)
                    if (checked)
                        list.push(member.modelData)
                    dialog.members = list
                }
            }
        }
        TextPillButton {
            objectName: "saveGroupButton"
            Layout.alignment: Qt.AlignRight
            text: qsTr("Save group")
            onClicked: {
                // Members in the order of the list, whichever order they were ticked in.
                const chosen = ServerStore.names.filter(n => dialog.members.indexOf(n) >= 0)
                dialog.problem = ServerStore.saveGroup(dialog.oldName, dialog.name, chosen)
                if (dialog.problem === "")
                    dialog.close()
            }
        }
    }
}
