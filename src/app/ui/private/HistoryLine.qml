import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// One command line on the history screen: a Material 3 one-line list item that runs the
// command when tapped, with either the favourite mark or a delete button at its end. A
// delegate of the view model's command lists: `command` is the row's role of that name.
ItemDelegate {
    id: line

    required property string command
    property bool marked: false
    property bool deletable: false

    signal deleteRequested()

    implicitHeight: 56
    leftPadding: 16
    rightPadding: deletable ? 8 : 16
    topPadding: 0
    bottomPadding: 0
    // The command text stands for itself; the delegate's own text is for screen readers.
    text: command
    Accessible.name: command

    contentItem: RowLayout {
        spacing: 16

        Label {
            objectName: "commandText"
            Layout.fillWidth: true
            text: line.command
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: "monospace"
            font.pixelSize: 15
            color: Theme.surfaceText
        }
        // Only a mark: pressing it does what pressing the line does.
        Text {
            objectName: "favoriteMark"
            visible: line.marked
            text: Icons.star
            font.family: Theme.iconFontFamily
            font.pixelSize: 24
            color: "#FFC107"
        }
        IconToolButton {
            objectName: "deleteButton"
            visible: line.deletable
            glyph: Icons.deleteIcon
            iconColor: "#F44336"
            Accessible.name: qsTr("Delete")
            onClicked: line.deleteRequested()
        }
    }

    background: Rectangle {
        color: line.down ? Qt.rgba(Theme.surfaceText.r, Theme.surfaceText.g, Theme.surfaceText.b, 0.12)
                         : line.hovered || line.visualFocus
                           ? Qt.rgba(Theme.surfaceText.r, Theme.surfaceText.g, Theme.surfaceText.b, 0.08)
                           : "transparent"
    }
}
