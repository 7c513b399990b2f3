import QtQuick
import QtQuick.Controls
import QtTest
import Tabulo

// The history screen over the real home screen and the real view model: commands run as
// real processes, and the history file lives in this run's HOME. Other test files share the
// view model, so every command here is one that only this file runs.
Item {
    id: root
    width: 1000
    height: 700

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: HomePage {}
    }

    TestCase {
        id: test
        name: "HistoryFavoritesPage"
        when: windowShown

        function home(name) {
            const found = findChild(stack.get(0), name)
            verify(found, "no item named " + name)
            return found
        }
        function openPage() {
            tryCompare(stack, "busy", false)
            compare(stack.depth, 1)
            mouseClick(home("historyAction"))
            tryCompare(stack, "busy", false)
            compare(stack.depth, 2)
            const page = stack.currentItem
            compare(page.objectName, "historyFavoritesPage")
            return page
        }
        function closePage() {
            if (stack.depth > 1) {
                stack.pop(null, StackView.Immediate)
                tryCompare(stack, "busy", false)
            }
        }
        function part(page, name) {
            const found = findChild(page, name)
            verify(found, "no item named " + name)
            return found
        }
        function shownLines(list) {
            const out = []
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                out.push(list.itemAtIndex(i).command)
            }
            list.positionViewAtBeginning()
            return out
        }
        function lineOf(list, command) {
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                const line = list.itemAtIndex(i)
                if (line.command === command)
                    return line
            }
            fail("no line " + command)
        }
        function showTab(page, index) {
            mouseClick(part(page, index === 0 ? "historyTab" : "favoritesTab"))
            tryCompare(part(page, "tabPages"), "currentIndex", index)
            // Let the pages slide into place before lines are clicked.
            const pages = part(page, "tabPages")
            const list = part(page, index === 0 ? "historyList" : "favoritesList")
            tryVerify(() => Math.abs(list.mapToItem(pages, 0, 0).x) < 0.5)
        }
        function runToEnd(command) {
            CommandViewModel.commandText = command
            CommandViewModel.run()
            tryCompare(CommandViewModel.current, "isRunning", false, 10000)
        }
        function setFavorite(command, marked) {
            if ((CommandViewModel.favorites.indexOf(command) >= 0) !== marked) {
                CommandViewModel.toggleFavoriteOf(command)
                CommandViewModel.saveHistoryAndReport()
            }
            tryVerify(() => (CommandViewModel.favorites.indexOf(command) >= 0) === marked)
        }

        function initTestCase() {
            runToEnd("echo hp-a")
            runToEnd("echo hp-b")
            tryCompare(CommandViewModel, "historyLoaded", true)
        }
        function init() {
            setFavorite("echo hp-a", true)
            setFavorite("echo hp-only-favorite", true)
        }
        function cleanup() {
            CommandViewModel.stopWatch()
            closePage()
            tryCompare(CommandViewModel.current, "isRunning", false, 10000)
        }
        function cleanupTestCase() {
            CommandViewModel.commandText = ""
        }

        function test_listsStarsAndTabs() {
            const page = openPage()
            compare(part(page, "pageTitle").text, "History and Favorites")
            compare(part(page, "tabs").currentIndex, 0)
            compare(part(page, "historyTab").text, "History")
            compare(part(page, "favoritesTab").text, "Favorites")

            const history = part(page, "historyList")
            const lines = shownLines(history)
            compare(lines, CommandViewModel.history)
            verify(lines.indexOf("echo hp-b") >= 0 && lines.indexOf("echo hp-b") < lines.indexOf("echo hp-a"))
            // The star marks favourites only, and only as a mark.
            verify(!part(lineOf(history, "echo hp-b"), "favoriteMark").visible)
            const mark = part(lineOf(history, "echo hp-a"), "favoriteMark")
            verify(mark.visible)
            compare(String(mark.color), "#ffc107")
            verify(!part(lineOf(history, "echo hp-a"), "deleteButton").visible)

            showTab(page, 1)
            const favorites = part(page, "favoritesList")
            compare(shownLines(favorites), CommandViewModel.favorites)
            const onlyFavorite = lineOf(favorites, "echo hp-only-favorite")
            verify(part(onlyFavorite, "deleteButton").visible)
            compare(String(part(onlyFavorite, "deleteButton").iconColor), "#f44336")
            verify(!part(onlyFavorite, "favoriteMark").visible)

            // Back through the back button; the next opening starts on "History" again.
            mouseClick(part(page, "backButton"))
            tryCompare(stack, "depth", 1)
            tryCompare(stack, "busy", false)
            compare(part(openPage(), "tabs").currentIndex, 0)
        }

        // A finger swipes between the tabs; a mouse drag selects and scrolls, and keeps the tab.
        function test_onlyTouchSwipesChangeTab() {
            const page = openPage()
            const pages = part(page, "tabPages")
            const tabs = part(page, "tabs")
            mouseDrag(pages, pages.width * 0.8, pages.height / 2, -pages.width * 0.6, 0)
            compare(tabs.currentIndex, 0)

            const y = pages.height / 2
            const touch = touchEvent(pages)
            touch.press(0, pages, pages.width * 0.8, y).commit()
            for (let x = pages.width * 0.75; x >= pages.width * 0.2; x -= pages.width * 0.05)
                touch.move(0, pages, x, y).commit()
            touch.release(0, pages, pages.width * 0.2, y).commit()
            tryCompare(tabs, "currentIndex", 1)
        }

        // A run that ends while the screen is open, such as a watch tick, shows up at once.
        function test_liveRefresh() {
            const page = openPage()
            const history = part(page, "historyList")
            verify(CommandViewModel.history.indexOf("echo hp-watched") < 0)
            const top = history.itemAtIndex(0)
            verify(top)
            CommandViewModel.commandText = "echo hp-watched"
            CommandViewModel.startWatchSeconds(60)
            tryVerify(() => history.count > 0 && history.itemAtIndex(0).command === "echo hp-watched", 10000)
            // A row inserted above the others: the lines already shown are the same items.
            compare(history.itemAtIndex(1), top)
            compare(shownLines(history), CommandViewModel.history)
            compare(stack.depth, 2)
        }

        function test_tapRunsAndCloses_data() {
            return [
                { tag: "history", tab: 0, command: "echo hp-a" },
                { tag: "favorites", tab: 1, command: "echo hp-only-favorite" },
            ]
        }
        function test_tapRunsAndCloses(data) {
            CommandViewModel.commandText = "some other text"
            const before = CommandViewModel.history
            const page = openPage()
            showTab(page, data.tab)
            const list = part(page, data.tab === 0 ? "historyList" : "favoritesList")
            mouseClick(lineOf(list, data.command))
            // The run has started before the screen is gone, and shows on the home screen.
            compare(CommandViewModel.commandText, data.command)
            compare(CommandViewModel.current.isRunning, true)
            compare(CommandViewModel.current.runningCommand, data.command)
            tryCompare(stack, "depth", 1)
            tryCompare(CommandViewModel.current, "isRunning", false, 10000)
            compare(CommandViewModel.current.terminalOutput,
                    ">> Local: " + data.command + "\n>> Original Output\n" + data.command.substring(5)
                    + "\n\n>> Done.")
            // Recorded like any run: put first only when it was not in the history yet.
            compare(CommandViewModel.history,
                    before.indexOf(data.command) >= 0 ? before : [data.command].concat(before))
        }

        // A tap while a run is in progress does nothing: one run at a time.
        function test_tapWhileRunning() {
            CommandViewModel.commandText = "sleep 1"
            CommandViewModel.run()
            compare(CommandViewModel.current.isRunning, true)
            const page = openPage()
            mouseClick(lineOf(part(page, "historyList"), "echo hp-b"))
            compare(CommandViewModel.current.runningCommand, "sleep 1")
            compare(CommandViewModel.commandText, "sleep 1")
            compare(stack.depth, 2)
            stack.pop()
            tryCompare(CommandViewModel.current, "isRunning", false, 10000)
            compare(CommandViewModel.current.terminalOutput.indexOf("hp-b"), -1)
        }

        function test_deleteFavorite() {
            setFavorite("echo hp-a", true)
            CommandViewModel.commandText = "echo hp-a"
            const input = home("commandInput")
            // The star follows the text at the view model's next notification (a save here).
            CommandViewModel.saveHistoryAndReport()
            tryVerify(() => input.favorite)

            const page = openPage()
            showTab(page, 1)
            const favorites = part(page, "favoritesList")
            const before = favorites.count
            mouseClick(part(lineOf(favorites, "echo hp-a"), "deleteButton"))
            tryCompare(favorites, "count", before - 1)
            verify(shownLines(favorites).indexOf("echo hp-a") < 0)
            verify(CommandViewModel.favorites.indexOf("echo hp-a") < 0)
            // Still in the history, without its star now; the command is not run.
            compare(stack.depth, 2)
            showTab(page, 0)
            verify(!part(lineOf(part(page, "historyList"), "echo hp-a"), "favoriteMark").visible)

            // The command bar's star is outlined back on the home screen.
            mouseClick(part(page, "backButton"))
            tryCompare(stack, "depth", 1)
            verify(!input.favorite)
        }

        function test_deleteLastFavoriteLeavesEmptyPage() {
            const page = openPage()
            showTab(page, 1)
            const favorites = part(page, "favoritesList")
            verify(favorites.count > 0)
            while (favorites.count > 0) {
                const count = favorites.count
                mouseClick(part(favorites.itemAtIndex(0), "deleteButton"))
                tryCompare(favorites, "count", count - 1)
                // The row is gone from the model at once; the list drops its line when it
                // lays out, as it does before the next frame a user could click on.
                tryVerify(() => !isPolishScheduled(favorites))
            }
            compare(CommandViewModel.favorites.length, 0)
            verify(part(page, "historyList").count > 0)
        }
    }
}
