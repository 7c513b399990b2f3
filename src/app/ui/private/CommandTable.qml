pragma ComponentBehavior: Bound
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
    readonly property bool showRunning: CommandViewModel.current.isRunning && CommandViewModel.current.hasRunningCommand
                                        && !(CommandViewModel.watch.isWatching && CommandViewModel.current.rowCount > 0)
    readonly property bool showHint: !showRunning && CommandViewModel.current.rowCount === 0
    readonly property bool showError: showHint && CommandViewModel.current.lastRunError.length > 0
    readonly property bool showStatus: !showRunning && CommandViewModel.current.lastRunStatus.length > 0

    // Tenths of a second since the run started, advanced by the timer while it runs.
    property real elapsed: 0
    Timer {
        interval: 100
        repeat: true
        running: panel.showRunning
        triggeredOnStart: true
        onTriggered: panel.elapsed = Math.max(0, Date.now() - CommandViewModel.current.runStartedAt) / 1000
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
        // Empty while hidden: a text that changed under a hidden label (each watch tick) would
        // still cost a frame.
        text: panel.showRunning ? qsTr("Running: %2 · %1 s").arg(panel.elapsed.toFixed(1)).arg(CommandViewModel.current.runningCommand) : ""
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
        text: CommandViewModel.current.lastRunStatus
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
        text: panel.showError ? CommandViewModel.current.lastRunError : qsTr("No output yet. Run a command.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 8
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        color: panel.showError ? Theme.error : Theme.surfaceVariantText
        ToolTip.visible: panel.showError && emptyHint.truncated && hintHover.hovered
        ToolTip.text: CommandViewModel.current.lastRunError
        ToolTip.delay: 400
        HoverHandler {
            id: hintHover
        }
    }

    // Folding identical rows and marking differences work on the merged rows of several
    // servers; the grid's own grouping proxy does both.
    readonly property RowGroupingModel grouping: resultGrid.grouping
    // Sort and filters are kept by column title across folding and unfolding: the user's
    // view of the answers stays while its rows change shape.
    property var keptView: null
    Connections {
        target: panel.grouping
        function onActiveChanged() {
            restoreTimer.restart()
        }
    }

    // Once the grid has started afresh with the other columns.
    Timer {
        id: restoreTimer
        interval: 0
        onTriggered: panel.restoreView()
    }

    function keepView() {
        const proxy = resultGrid.proxy
        const sortTitle = proxy.sortColumn >= 0 ? proxy.headerData(proxy.sortColumn, Qt.Horizontal) : ""
        panel.keptView = { sortTitle: sortTitle, sortOrder: proxy.sortOrder, filters: proxy.activeFilters }
    }

    function restoreView() {
        const kept = panel.keptView
        panel.keptView = null
        if (!kept)
            return
        const proxy = resultGrid.proxy
        const columnOf = title => {
            for (let c = 0; c < proxy.columns; ++c)
                if (proxy.headerData(c, Qt.Horizontal) === title)
                    return c
            return -1
        }
        for (const filter of kept.filters) {
            const column = columnOf(filter.title)
            if (column >= 0)
                proxy.setFilter(column, filter.text)
        }
        const sortColumn = kept.sortTitle.length > 0 ? columnOf(kept.sortTitle) : -1
        if (sortColumn >= 0)
            proxy.sort(sortColumn, kept.sortOrder)
    }

    Row {
        id: fleetBar
        objectName: "fleetBar"
        visible: (panel.grouping.available && !panel.showHint)
                 || (CommandViewModel.current.serverHealth.count > 0 && !panel.showRunning)
        height: visible ? implicitHeight : 0
        anchors.top: panel.showRunning ? runningLine.bottom : panel.showStatus ? status.bottom : parent.top
        anchors.left: parent.left
        anchors.leftMargin: 8
        spacing: 8

        // How the servers of the last run came out: a count per state, each opening its servers.
        Repeater {
            model: CommandViewModel.current.serverHealth
            delegate: TextPillButton {
                required property string health
                required property string summary
                required property var servers
                objectName: "health_" + health
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                text: summary
                textColor: health === "failed" ? Theme.error : Theme.primary
                onClicked: {
                    serverList.title = summary
                    serverList.servers = servers
                    serverList.failed = health === "failed"
                    serverList.open()
                }
            }
        }

        Switch {
            objectName: "groupSwitch"
            visible: panel.grouping.available
            text: qsTr("Group identical")
            checked: panel.grouping.grouped
            onToggled: {
                if (panel.grouping.reference.length === 0)
                    panel.keepView()
                panel.grouping.grouped = checked
            }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("One row per distinct answer, with its servers and their count; sort by Count for the outliers")
        }

        TextPillButton {
            objectName: "differencesButton"
            visible: panel.grouping.available
            anchors.verticalCenter: parent.verticalCenter
            text: panel.grouping.reference.length > 0 ? qsTr("Hide differences") : qsTr("Show differences")
            onClicked: {
                if (!panel.grouping.grouped)
                    panel.keepView()
                if (panel.grouping.reference.length > 0) {
                    panel.grouping.reference = ""
                    return
                }
                // The reference is the server of the current row, else the first row's: the
                // table's row the grid's row maps to (a folded row's first server's).
                const row = Math.max(0, resultGrid.currentRow)
                const shown = resultGrid.proxy.rows > row ? resultGrid.proxy.mapToSource(resultGrid.proxy.index(row, 0)).row : 0
                panel.grouping.reference = panel.grouping.serverOfSourceRow(shown)
            }
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Mark the rows and cells that differ from the current row's server")
        }

        Label {
            objectName: "differencesLine"
            visible: panel.grouping.reference.length > 0
            anchors.verticalCenter: parent.verticalCenter
            // The server's name goes in last: .arg() would take a "%1" in it for the count's place.
            text: (panel.grouping.differing === 1 ? qsTr("Against %2: %1 row differs") : qsTr("Against %2: %1 rows differ"))
                  .arg(panel.grouping.differing).arg(panel.grouping.reference)
            textFormat: Text.PlainText
            color: Theme.surfaceVariantText
            font.pixelSize: 12
        }
    }

    Popup {
        id: serverList
        objectName: "serverList"
        property string title
        property var servers: []
        property bool failed: false
        x: 8
        y: fleetBar.y + fleetBar.height
        width: Math.min(360, panel.width - 16)
        height: Math.min(implicitHeight, panel.height - y - 8)
        padding: 12
        contentItem: Column {
            spacing: 6
            Label {
                text: serverList.title
                font.weight: 700
                textFormat: Text.PlainText
            }
            ListView {
                objectName: "serverListView"
                width: parent.width
                height: Math.min(contentHeight, 320)
                clip: true
                model: serverList.servers
                delegate: Label {
                    required property string modelData
                    width: ListView.view.width
                    text: modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: serverList.failed ? Theme.error : Theme.surfaceText
                }
            }
        }
    }

    DataGrid {
        id: resultGrid
        objectName: "resultGrid"
        anchors.top: fleetBar.visible ? fleetBar.bottom : panel.showRunning ? runningLine.bottom : panel.showStatus ? status.bottom : parent.top
        anchors.topMargin: panel.showRunning ? 8 : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Rows that arrived while a run goes on (the servers that answered first) show under
        // the running line.
        visible: !panel.showHint && (!panel.showRunning || CommandViewModel.current.rowCount > 0)
        model: CommandViewModel.current.tableModel
    }
}
