import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tabulo

Item {
    id: panel
    objectName: "commandTable"

    // A watch tick keeps the last result in view while it runs: the grid and its state stay.
    readonly property bool showRunning: CommandViewModel.isRunning && CommandViewModel.hasRunningCommand
                                        && !(CommandViewModel.isWatching && CommandViewModel.rowCount > 0)
    readonly property bool showHint: !showRunning && CommandViewModel.rowCount === 0

    Label {
        objectName: "runningLine"
        visible: panel.showRunning
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 16
        text: "Running: " + CommandViewModel.runningCommand
        color: "#4CAF50"
        font.weight: 700
    }

    Label {
        objectName: "emptyHint"
        visible: panel.showHint
        anchors.centerIn: parent
        text: "No output yet. Run a command."
        color: Theme.surfaceVariantText
    }

    DataGrid {
        objectName: "resultGrid"
        anchors.fill: parent
        visible: !panel.showRunning && !panel.showHint
        model: CommandViewModel.tableModel
    }
}
