import QtQuick
import QtQuick.Controls.Material
import Tabulo

// The in-place editor of one cell. It only says what the user wants; the grid owns the
// model and decides what an answer does. Leaving it by any other way than Escape keeps
// what was typed.
TextField {
    id: editor

    property int row: -1
    property int column: -1

    signal commitRequested
    signal cancelRequested

    objectName: "cellEditor"
    visible: false
    topPadding: 0
    bottomPadding: 0
    leftPadding: 9
    rightPadding: 9
    topInset: 0
    bottomInset: 0
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    color: Theme.surfaceText
    background: Rectangle {
        color: Theme.surfaceContainerHighest
        border.width: 2
        border.color: Theme.primary
    }

    function open(row: int, column: int, initialText: string, selectText: bool) {
        editor.row = row
        editor.column = column
        editor.text = initialText
        editor.visible = true
        editor.forceActiveFocus()
        if (selectText)
            editor.selectAll()
    }

    // The grid is a focus scope: unless the editor gives up its focus, focusing the grid
    // would hand the keys straight back to the hidden editor.
    function close() {
        editor.visible = false
        editor.focus = false
        editor.row = editor.column = -1
    }

    Keys.onReturnPressed: editor.commitRequested()
    Keys.onEnterPressed: editor.commitRequested()
    Keys.onEscapePressed: editor.cancelRequested()
    Keys.onTabPressed: editor.commitRequested()
    onActiveFocusChanged: if (!activeFocus && visible) editor.commitRequested()
}
