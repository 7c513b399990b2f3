import QtQuick
import QtQuick.Controls
import QtTest
import Tabulo

// The watch's recorded ticks on screen: the timeline bar under the command bar, the column
// menu's delta choices, the chart pane and the sessions screen with its delete dialog, over a
// real watch of `cat FILE` whose number the test changes.
Item {
    id: root
    width: 1100
    height: 760

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: HomePage {}
    }

    TestCase {
        id: test
        name: "WatchScreens"
        when: windowShown

        readonly property WatchTimeline timeline: CommandViewModel.watch.timeline

        function item(name) {
            const found = findChild(stack.currentItem, name)
            verify(found, "no item named " + name)
            return found
        }
        function writeCounter(value) {
            compare(testSupport.writeHomeFile("counter.txt", "NAME VALUE\nidle 1\ncount " + value + "\n"), "")
        }
        // The view model is shared with the other screen tests: run here, nothing in progress.
        function initTestCase() {
            CommandViewModel.stop()
            tryCompare(CommandViewModel.current, "isRunning", false, 10000)
            if (!CommandViewModel.isLocal)
                CommandViewModel.toggleExecuteMode()
        }
        function cleanupTestCase() {
            CommandViewModel.stop()
            tryCompare(CommandViewModel.current, "isRunning", false, 10000)
        }

        function test_1_timelineStepsAndGoesLive() {
            writeCounter(1)
            CommandViewModel.commandText = "cat " + testSupport.home() + "/counter.txt"
            CommandViewModel.startWatchSeconds(1)
            const bar = item("watchTimeline")
            tryVerify(() => timeline.count >= 1, 10000)
            verify(bar.visible)
            writeCounter(4)
            tryVerify(() => timeline.count >= 3, 10000)
            compare(timeline.live, true)

            // A click at the marks' leading edge shows the first tick.
            const marks = item("timelineMarks")
            mouseClick(marks, 1, marks.height / 2)
            compare(timeline.position, 0)
            compare(timeline.live, false)
            tryCompare(timeline, "loading", false)
            const grid = item("resultGrid")
            tryVerify(() => String(grid.proxy.data(grid.proxy.index(1, 1))) === "1", 5000,
                      CommandViewModel.current.lastRunError + " " + grid.proxy.rows)
            verify(item("timelinePosition").text.startsWith("Tick 1 of "))
            // Right with the bar focused steps on.
            keyClick(Qt.Key_Right)
            compare(timeline.position, 1)
            tryCompare(timeline, "loading", false)
            tryVerify(() => String(grid.proxy.data(grid.proxy.index(1, 1))) === "4")

            mouseClick(item("timelineLive"))
            compare(timeline.live, true)
            mouseClick(item("timelinePause"))
            compare(timeline.paused, true)
            mouseClick(item("timelinePause"))
            compare(timeline.live, true)
        }

        function test_2_columnMenuChoosesADelta() {
            const grid = item("resultGrid")
            grid.openColumnMenu(1, grid, 0, 0)
            const menu = findChild(grid, "columnMenu")
            tryVerify(() => menu.opened)
            const choice = findChild(menu.contentItem, "menu:Show Δ since first tick")
            verify(choice && choice.visible)
            mouseClick(choice)
            tryVerify(() => !menu.visible)
            const deltas = grid.model.deltas
            compare(deltas.view("VALUE"), DeltaColumns.SinceFirst)
            tryVerify(() => String(grid.proxy.data(grid.proxy.index(1, 1))) === "+3")
            // The changed cell keeps its faint mark.
            compare(grid.model.data(grid.model.index(1, 1), ResultTableModel.SinceStartRole), true)
            deltas.setView("VALUE", DeltaColumns.Value)
            // A text column offers no delta.
            grid.openColumnMenu(0, grid, 0, 0)
            tryVerify(() => menu.opened)
            verify(!findChild(menu.contentItem, "menu:Show Δ since first tick").visible)
            menu.close()
            tryVerify(() => !menu.visible)
        }

        function test_3_chartOfTheSelectedCell() {
            const grid = item("resultGrid")
            grid.setCurrent(1, 1, false, false)
            mouseClick(item("timelineChart"))
            const pane = item("watchChart")
            tryVerify(() => pane.visible)
            const chart = timeline.chart
            compare(chart.labels, ["count · VALUE"])
            tryVerify(() => !chart.loading && chart.pointCount >= 3, 10000)
            const points = timeline.chart.pointCount
            tryVerify(() => chart.pointCount > points, 5000)
            verify(findChild(pane, "chartLegend").children.length > 0)
            mouseClick(findChild(pane, "chartClose"))
            tryVerify(() => !pane.visible)
        }

        function test_4_sessionsScreenOpensAndDeletes() {
            CommandViewModel.stop()
            tryCompare(CommandViewModel.current, "isRunning", false, 10000)
            mouseClick(item("sessionsAction"))
            tryVerify(() => !stack.busy && stack.currentItem.objectName === "watchSessionsPage")
            const page = stack.currentItem
            compare(page.objectName, "watchSessionsPage")
            const list = findChild(page, "sessionList")
            tryVerify(() => list.count >= 1)
            const rows = list.count

            // Delete asks first; Cancel keeps the file.
            waitForRendering(list)
            const line = list.itemAtIndex(0)
            mouseClick(findChild(line, "deleteSession"))
            const dialog = findChild(page, "deleteSessionDialog")
            tryCompare(dialog, "opened", true)
            dialog.reject()
            tryCompare(dialog, "visible", false)
            compare(list.count, rows)

            // Opening a session shows its ticks on the home screen, running nothing.
            mouseClick(line)
            tryCompare(stack, "depth", 1)
            tryVerify(() => timeline.replay && timeline.count >= 3, 10000)
            verify(!CommandViewModel.current.isRunning)
            verify(!item("timelineLive").visible)

            tryCompare(stack, "busy", false)
            mouseClick(item("sessionsAction"))
            tryVerify(() => !stack.busy && stack.currentItem.objectName === "watchSessionsPage", 5000,
                      "depth " + stack.depth)
            const again = findChild(stack.currentItem, "sessionList")
            tryVerify(() => again.count === rows)
            waitForRendering(again)
            mouseClick(findChild(again.itemAtIndex(0), "deleteSession"))
            const confirm = findChild(stack.currentItem, "deleteSessionDialog")
            tryCompare(confirm, "opened", true)
            confirm.accept()
            tryVerify(() => again.count === rows - 1)
            stack.pop(null, StackView.Immediate)
        }
    }
}
