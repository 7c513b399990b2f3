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
    // The text differs from the last refresh's: shown at once, then faded out, so that a
    // watched table shows where it moves.
    required property bool changed
    property font font

    implicitHeight: 28
    color: selected ? Theme.primaryContainer : row % 2 ? Theme.surfaceContainerLow : "transparent"
    border.width: current ? 2 : 0
    border.color: Theme.primary

    Rectangle {
        id: changeMark
        objectName: "changeMark"
        anchors.fill: parent
        color: Theme.secondaryContainer
        opacity: 0
        visible: opacity > 0
    }

    // A state, not a Behavior: the mark must be full at once when the change arrives (a
    // Behavior would fade it in as well), and only its going is animated.
    states: State {
        name: "changed"
        when: cell.changed
        PropertyChanges {
            changeMark.opacity: 1
        }
    }
    transitions: Transition {
        from: "changed"
        NumberAnimation {
            target: changeMark
            property: "opacity"
            duration: 700
        }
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
