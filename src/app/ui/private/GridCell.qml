import QtQuick
import Tabulo

// One cell of the grid. TableView hands it the cell's text and, from the selection model
// both of the grid's views share, whether it is selected or current. Kept to a rectangle and
// a text: a frame that scrolls in new rows binds dozens of these, and column lines and
// striping are drawn once for the whole body instead.
Rectangle {
    id: cell

    required property int row
    required property string display
    required property bool selected
    required property bool current
    // The text differs from the last refresh's: marked until the model clears the marks,
    // so that a watched table shows where it moves.
    required property bool changed
    // The text differs from the watch's first tick's: a faint mark that stays, so that what
    // moved while nobody looked can still be found.
    required property bool changedSinceStart
    property font font

    implicitHeight: 28
    color: selected ? Theme.primaryContainer : row % 2 ? Theme.surfaceContainerLow : "transparent"
    border.width: current ? 2 : 0
    border.color: Theme.primary

    // Shown with the new text and gone in one step: a refresh costs the frame that shows it
    // and the one that clears it. A fade redrew the whole window at full rate for as long as
    // it ran, at every tick of a watch.
    Rectangle {
        objectName: "changeMark"
        anchors.fill: parent
        color: Theme.secondaryContainer
        visible: cell.changed
    }

    Rectangle {
        objectName: "sinceStartMark"
        visible: cell.changedSinceStart && !cell.changed
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 4
        width: 3
        radius: 1.5
        color: Theme.primary
        opacity: 0.45
    }

    Text {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        verticalAlignment: Text.AlignVCenter
        text: cell.display
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        font: cell.font
        color: cell.selected ? Theme.primaryContainerText : cell.changed ? Theme.secondaryContainerText : Theme.surfaceText
    }
}
