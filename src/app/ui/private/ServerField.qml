import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// One field of the server form: its label above, the one-line text field, and "Required"
// below it once a press of the primary button found it empty (or the field's own problem).
ColumnLayout {
    id: field

    property string label: ""
    property string value: ""
    property bool missing: false
    // A message of its own below the field ("Cannot read"); shown in place of "Required".
    property string problem: ""
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    readonly property alias input: input

    // Only what the user types: a value set from outside does not come back as an edit.
    signal edited(string text)

    spacing: 0

    Label {
        text: field.label
        font.pixelSize: 12
        font.weight: Font.Medium
        color: field.missing || field.problem !== "" ? Theme.error
             : input.activeFocus ? Theme.primary : Theme.surfaceVariantText
    }
    TextField {
        id: input
        objectName: field.objectName + "Input"
        Layout.fillWidth: true
        topPadding: 8
        selectByMouse: true
        text: field.value
        Accessible.name: field.label
        onTextEdited: field.edited(text)

        // The stock underline, in the error colour while the field is marked as missing.
        background: Rectangle {
            y: input.height - height - input.bottomPadding + 8
            implicitWidth: 120
            width: input.width
            height: input.activeFocus || field.missing || field.problem !== "" ? 2 : 1
            color: field.missing || field.problem !== "" ? Theme.error
                 : input.activeFocus ? Theme.primary : Theme.outline
        }
    }
    Label {
        Layout.topMargin: 6
        objectName: field.objectName + "Message"
        // Keeps its line when empty, so that a message does not shift the form.
        text: field.problem !== "" ? field.problem : field.missing ? qsTr("Required") : " "
        font.pixelSize: 12
        color: Theme.error
    }
}
