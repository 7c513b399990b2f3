import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tabulo

Item {
    id: panel
    objectName: "commandTable"
    // The grid, whose selected cells a chart takes.
    readonly property DataGrid grid: resultGrid

    // A watch tick keeps the last result in view while it runs: the grid and its state stay.
    readonly property bool showRunning: CommandViewModel.isRunning && CommandViewModel.hasRunningCommand
                                        && !(CommandViewModel.isWatching && CommandViewModel.rowCount > 0)
    readonly property bool showHint: !showRunning && CommandViewModel.rowCount === 0
    readonly property bool showError: showHint && CommandViewModel.lastRunError.length > 0
    readonly property bool showStatus: !showRunning && CommandViewModel.lastRunStatus.length > 0

    // Tenths of a second since the run started, advanced by the timer while it runs.
    property real elapsed: 0
    Timer {
        interval: 100
        repeat: true
        running: panel.showRunning
        triggeredOnStart: true
        onTriggered: panel.elapsed = Math.max(0, Date.now() - CommandViewModel.runStartedAt) / 1000
    }

    Label {
        id: runningLine
        objectName: "runningLine"
        visible: panel.showRunning
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        // The command goes in last: .arg() would take a "%1" typed in it for the time's place.
        text: qsTr("Running: %2 · %1 s").arg(panel.elapsed.toFixed(1)).arg(CommandViewModel.runningCommand)
        // Command lines, server names and error texts are shown as typed or printed, never as markup.
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        color: "#4CAF50"
        font.weight: 700
    }

    Label {
        id: status
        objectName: "statusLine"
        visible: panel.showStatus
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        topPadding: 4
        bottomPadding: 4
        text: CommandViewModel.lastRunStatus
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.surfaceVariantText
        font.pixelSize: 12
    }

    // A failed run's error in the grid's place, whole: a long one (a changed host key and
    // what to do about it) wraps instead of being cut, and the log below has every line.
    Label {
        id: emptyHint
        objectName: "emptyHint"
        visible: panel.showHint
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        text: panel.showError ? CommandViewModel.lastRunError : qsTr("No output yet. Run a command.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 8
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        color: panel.showError ? Theme.error : Theme.surfaceVariantText
        ToolTip.visible: panel.showError && emptyHint.truncated && hintHover.hovered
        ToolTip.text: CommandViewModel.lastRunError
        ToolTip.delay: 400
        HoverHandler {
            id: hintHover
        }
    }

    DataGrid {
        id: resultGrid
        objectName: "resultGrid"
        anchors.top: panel.showRunning ? runningLine.bottom : panel.showStatus ? status.bottom : parent.top
        anchors.topMargin: panel.showRunning ? 8 : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Rows that arrived while a run goes on (the servers that answered first) show under
        // the running line.
        visible: !panel.showHint && (!panel.showRunning || CommandViewModel.rowCount > 0)
        model: CommandViewModel.tableModel
    }
}
