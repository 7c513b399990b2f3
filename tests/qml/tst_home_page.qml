import QtQuick
import QtQuick.Controls
import QtTest
import Tabulo

// Drives the real home screen and the real view model: commands run as real processes
// (HOME is a folder of this test run).
Item {
    id: root
    width: 1100
    height: 760

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: HomePage {}
    }

    TextMetrics {
        id: metrics
    }
    SignalSpy {
        id: notifications
        target: CommandViewModel
        signalName: "changed"
    }
    SignalSpy {
        id: noticeSpy
        target: Notices
        signalName: "shown"
    }

    TestCase {
        id: test
        name: "HomePage"
        when: windowShown

        function item(name) {
            const found = findChild(stack.currentItem, name)
            verify(found, "no item named " + name)
            return found
        }
        function typeInto(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            for (const ch of text)
                keyClick(ch === " " ? Qt.Key_Space : ch)
        }
        // A test that failed midway leaves no run going and no other screen on top.
        function cleanup() {
            if (CommandViewModel.current.isRunning || CommandViewModel.watch.isWatching) {
                CommandViewModel.stop()
                tryCompare(CommandViewModel.current, "isRunning", false, 10000)
            }
            while (stack.depth > 1)
                stack.pop(null, StackView.Immediate)
        }
        function finishRuns() {
            tryCompare(CommandViewModel.current, "isRunning", false, 10000)
        }
        // Read as markup, "<i>lab</i> &amp; co" would be drawn as the fewer characters it
        // stands for, and narrower than the text itself.
        function showsLiterally(label, expected) {
            verify(label.text.indexOf(expected) >= 0, label.text)
            metrics.font = label.font
            metrics.text = label.text
            fuzzyCompare(label.implicitWidth - label.leftPadding - label.rightPadding, metrics.advanceWidth, 2)
        }

        function test_1_noRowsShowTheHint() {
            // Other test files share this process and its view model: start from a known state.
            if (!CommandViewModel.isLocal)
                CommandViewModel.toggleExecuteMode()
            CommandViewModel.stopWatch()
            CommandViewModel.commandText = "true"
            CommandViewModel.run()
            finishRuns()
            // The switch is off for a run here, and its label says so.
            compare(item("modeSwitch").checked, false)
            compare(item("serverLabel").text, "Run here, without a shell")
            verify(item("emptyHint").visible)
            compare(item("emptyHint").text, "No output yet. Run a command.")
            compare(item("runningLine").visible, false)
            compare(item("resultGrid").visible, false)
            compare(item("runButton").enabled, true)
            compare(item("watchButton").text, "Watch")
        }

        function test_2_enterRunsTheTypedCommand() {
            typeInto(item("commandField"), "  df -P /  ")
            compare(CommandViewModel.commandText, "  df -P /  ")
            keyClick(Qt.Key_Return)
            finishRuns()
            verify(CommandViewModel.current.terminalOutput.startsWith(">> Local: df -P /\n>> Original Output\nFilesystem"),
                   CommandViewModel.current.terminalOutput)
            verify(CommandViewModel.current.terminalOutput.endsWith("\n>> Done."))
            verify(CommandViewModel.current.rowCount >= 1)
            verify(item("resultGrid").visible)
            compare(item("emptyHint").visible, false)
            compare(CommandViewModel.history[0], "df -P /")
            // The log shows the same text, line by line.
            const lines = CommandViewModel.current.terminalLines
            compare(lines.text, CommandViewModel.current.terminalOutput)
            verify(lines.rowCount() >= 4)
        }

        function test_3_runTurnsIntoStop() {
            CommandViewModel.commandText = "sleep 300"
            const button = item("runButton")
            mouseClick(button)
            compare(CommandViewModel.current.isRunning, true)
            compare(button.text, "Stop")
            compare(button.glyph, Icons.stop)
            verify(item("runningLine").visible)
            verify(item("runningLine").text.startsWith("Running: sleep 300 · "), item("runningLine").text)
            // Enter starts nothing while the run goes on.
            CommandViewModel.commandText = "true"
            item("commandField").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(CommandViewModel.current.runningCommand, "sleep 300")
            mouseClick(button)
            finishRuns()
            verify(CommandViewModel.current.terminalOutput.startsWith(">> Local: sleep 300\n✗ Stopped after "),
                   CommandViewModel.current.terminalOutput)
            compare(button.text, "Run")
            verify(item("statusLine").visible)
            verify(item("statusLine").text.startsWith("0 rows · stopped · "), item("statusLine").text)
            verify(item("statusLine").text.endsWith(" s · Local"), item("statusLine").text)
        }

        // On several servers, the rows of those that answered show under the running line
        // while the others are still running.
        function test_3_rowsOfTheQuickerServersWhileRunning() {
            testSeams.selectServerPair()
            if (CommandViewModel.isLocal)
                CommandViewModel.toggleExecuteMode()
            CommandViewModel.commandText = "ps"
            CommandViewModel.run()
            tryVerify(() => item("resultGrid").visible, 5000)
            verify(item("runningLine").visible)
            compare(CommandViewModel.current.isRunning, true)
            compare(CommandViewModel.current.rowCount, 1)
            verify(item("resultGrid").y >= item("runningLine").y + item("runningLine").height)
            CommandViewModel.stop()
            finishRuns()
            verify(item("statusLine").text.startsWith("1 row · 1 of 2 servers answered · "), item("statusLine").text)
            // The servers by state above the grid, each opening its list.
            verify(item("fleetBar").visible)
            compare(item("health_answered").text, "1 answered")
            compare(item("health_stopped").text, "1 stopped")
            mouseClick(item("health_stopped"))
            tryVerify(() => item("serverList").opened)
            compare(item("serverListView").count, 1)
            item("serverList").close()
            tryVerify(() => !item("serverList").visible)
            // Folded: the grid shows the servers' set and a count, and unfolds back.
            const grid = item("resultGrid")
            const columns = grid.proxy.columns
            mouseClick(item("groupSwitch"))
            tryCompare(grid.proxy, "columns", columns + 1)
            compare(grid.proxy.headerData(1, Qt.Horizontal), "Count")
            compare(grid.proxy.data(grid.proxy.index(0, 0)), "fast")
            mouseClick(item("groupSwitch"))
            tryCompare(grid.proxy, "columns", columns)
            // Against the only server that answered nothing differs; the button takes it back.
            mouseClick(item("differencesButton"))
            tryVerify(() => item("differencesLine").visible)
            compare(item("differencesLine").text, "Against fast: 0 rows differ")
            mouseClick(item("differencesButton"))
            tryVerify(() => !item("differencesLine").visible)
            testSeams.endServerPair()
            CommandViewModel.toggleExecuteMode()
            compare(CommandViewModel.isLocal, true)
        }

        function test_3_escapeStopsFromAnywhere() {
            CommandViewModel.commandText = "sleep 300"
            CommandViewModel.run()
            compare(CommandViewModel.current.isRunning, true)
            item("copyButton").forceActiveFocus()
            keyClick(Qt.Key_Escape)
            finishRuns()
            verify(CommandViewModel.current.terminalOutput.startsWith(">> Local: sleep 300\n✗ Stopped after "),
                   CommandViewModel.current.terminalOutput)
            // Also from the command field, which takes Escape before any shortcut.
            CommandViewModel.run()
            compare(CommandViewModel.current.isRunning, true)
            item("commandField").forceActiveFocus()
            keyClick(Qt.Key_Escape)
            finishRuns()
            verify(CommandViewModel.current.terminalOutput.startsWith(">> Local: sleep 300\n✗ Stopped after "),
                   CommandViewModel.current.terminalOutput)
        }

        function test_4_failedCommandShowsTheError() {
            CommandViewModel.commandText = "ls /no/such/dir"
            mouseClick(item("runButton"))
            finishRuns()
            verify(CommandViewModel.current.terminalOutput.startsWith(">> Local: ls /no/such/dir\n✗ Error: ProcessException: "),
                   CommandViewModel.current.terminalOutput)
            verify(CommandViewModel.current.terminalOutput.endsWith("\n  Command: ls /no/such/dir"))
            // The result area says what went wrong instead of inviting a first run.
            verify(item("emptyHint").visible)
            verify(item("emptyHint").text.startsWith("ProcessException: ls: cannot access"), item("emptyHint").text)
            verify(item("statusLine").text.startsWith("0 rows · exit 2 · "), item("statusLine").text)
        }

        function test_5_favoriteStar() {
            CommandViewModel.commandText = "  uname -a "
            const star = item("favoriteStar")
            compare(star.glyph, Icons.starBorder)
            notifications.clear()
            mouseClick(star)
            compare(star.glyph, Icons.star)
            compare(CommandViewModel.favorites.indexOf("uname -a") >= 0, true)
            // The star's save notifies again once written: past that, only typing follows.
            tryCompare(notifications, "count", 2)
            // The star follows the text as it is typed: off the favourite and back onto it.
            typeInto(item("commandField"), "uname")
            compare(star.glyph, Icons.starBorder)
            compare(star.tip, "Add to favorites")
            typeInto(item("commandField"), "uname -a")
            compare(star.glyph, Icons.star)
            // A click does what the star shows: it removes the favourite it shows as one.
            mouseClick(star)
            compare(star.glyph, Icons.starBorder)
            compare(CommandViewModel.favorites.indexOf("uname -a") >= 0, false)
            // Blank command: the star does nothing.
            CommandViewModel.commandText = "   "
            const before = CommandViewModel.favorites.length
            mouseClick(star)
            compare(CommandViewModel.favorites.length, before)
        }

        // After each of these the keyboard is in the command field: what is typed lands there.
        function test_6_focusReturnsToTheCommandField() {
            const field = item("commandField")
            const typedAfter = (what) => {
                tryVerify(() => field.activeFocus, 2000, "focus after " + what)
                CommandViewModel.commandText = ""
                keyClick(Qt.Key_T)
                compare(CommandViewModel.commandText, "t", what)
            }
            CommandViewModel.commandText = "sleep 300"
            mouseClick(item("runButton"))
            typedAfter("Run")
            mouseClick(item("runButton"))
            finishRuns()
            typedAfter("Stop")
            mouseClick(item("modeSwitch"))
            mouseClick(item("modeSwitch"))
            typedAfter("the mode switch")

            const dialog = item("intervalDialog")
            for (const close of ["Escape", "Cancel", "OK"]) {
                CommandViewModel.commandText = "true"
                mouseClick(item("watchButton"))
                tryCompare(dialog, "opened", true)
                verify(!field.activeFocus)
                if (close === "Escape")
                    keyClick(Qt.Key_Escape)
                else
                    mouseClick(findChild(dialog.footer, close === "OK" ? "intervalOk" : "intervalCancel"))
                tryCompare(dialog, "visible", false)
                typedAfter("the dialog's " + close)
            }
            compare(CommandViewModel.watch.isWatching, true)
            finishRuns()
            mouseClick(item("watchButton"))
            compare(CommandViewModel.watch.isWatching, false)
            typedAfter("Stop of the watch")

            for (const action of ["historyAction", "settingsAction"]) {
                mouseClick(item(action))
                tryCompare(stack, "busy", false)
                compare(stack.depth, 2)
                verify(!field.activeFocus)
                stack.pop()
                tryCompare(stack, "busy", false)
                typedAfter("a return from " + action)
            }
        }

        function test_6_watchDialog() {
            CommandViewModel.commandText = "true"
            mouseClick(item("watchButton"))
            const dialog = findChild(root, "intervalDialog") || item("intervalDialog")
            tryCompare(dialog, "opened", true)
            const field = findChild(dialog.contentItem, "secondsField") || dialog.contentItem
            compare(field.text, "5")
            // The last interval is offered selected: typing replaces it.
            keyClick(Qt.Key_2)
            compare(field.text, "2")
            const label = findChild(dialog.contentItem, "secondsLabel")
            const ok = findChild(dialog.footer, "intervalOk")
            for (const bad of ["0", "-3", "abc", "2.5", "5s", ""]) {
                field.text = bad
                noticeSpy.clear()
                mouseClick(ok)
                // Said each time (a notice of an earlier test may still be up before it).
                compare(noticeSpy.count, 1)
                compare(noticeSpy.signalArguments[0][0], Notices.Info)
                compare(noticeSpy.signalArguments[0][1], "Please enter a valid number > 0")
                verify(dialog.opened, "dialog must stay open for " + bad)
                compare(field.text, bad)
                // The field keeps its name, also when empty and not focused.
                verify(label.visible && label.opacity > 0)
            }
            // Enter in the field does not confirm the dialog.
            field.forceActiveFocus()
            field.text = "9"
            keyClick(Qt.Key_Return)
            verify(dialog.opened)
            compare(CommandViewModel.watch.isWatching, false)
            field.text = "0x10"
            mouseClick(findChild(dialog.footer, "intervalCancel"))
            tryCompare(dialog, "visible", false)
            compare(CommandViewModel.watch.intervalText, "5")
            compare(CommandViewModel.watch.isWatching, false)

            mouseClick(item("watchButton"))
            tryCompare(dialog, "opened", true)
            field.text = " 7 "
            mouseClick(ok)
            tryCompare(dialog, "visible", false)
            compare(CommandViewModel.watch.isWatching, true)
            compare(CommandViewModel.watch.intervalText, " 7 ")
            compare(item("watchButton").text, "Stop")
            finishRuns()
            mouseClick(item("watchButton"))
            compare(CommandViewModel.watch.isWatching, false)
            compare(item("watchButton").text, "Watch")
        }

        function test_7_modeSwitchAndSshWithoutServer() {
            mouseClick(item("modeSwitch"))
            compare(CommandViewModel.isLocal, false)
            compare(item("modeSwitch").checked, true)
            compare(item("serverLabel").text, "Run on a server: none selected")
            CommandViewModel.commandText = "uptime"
            mouseClick(item("runButton"))
            finishRuns()
            compare(CommandViewModel.current.terminalOutput, ">> SSH: uptime\n✗ Error: SSH not configed.")
            mouseClick(item("modeSwitch"))
            compare(CommandViewModel.isLocal, true)
            compare(item("serverLabel").text, "Run here, without a shell")
        }

        // The user flicks the log towards its start, as a drag or a wheel turn does (again if
        // a busy machine swallowed the flick).
        function scrollUp(view) {
            for (let i = 0; i < 5 && atEnd(view); ++i) {
                view.flick(0, 4000)
                tryCompare(view, "moving", false, 5000)
            }
        }
        function atEnd(view) {
            return view.contentY + view.height >= view.originY + view.contentHeight - 2
        }

        // Like a terminal: the log follows the end while output streams; scrolled up, it stays
        // put and offers a jump to the end.
        function test_8_logFollowsTheEndUnlessScrolledUp() {
            const view = item("logView")
            const jump = item("jumpToEndButton")
            // Streams 400 lines at once, then waits for more, for a few seconds: the run goes on.
            CommandViewModel.commandText = "timeout 8 tail -n 400 -f /usr/share/common-licenses/GPL-3"
            mouseClick(item("runButton"))
            // The header, the label and the 400 lines: all there before the user scrolls.
            tryVerify(() => view.count >= 402, 5000, "the first lines")
            verify(CommandViewModel.current.isRunning)
            tryVerify(() => atEnd(view), 2000, "following the end while running")
            compare(jump.visible, false)
            // The user scrolls up: the view stays there and the jump button shows.
            scrollUp(view)
            tryCompare(view, "moving", false)
            verify(!atEnd(view))
            compare(jump.visible, true)
            const kept = view.contentY
            // The run's end brings more text; the scrolled-up view keeps its place.
            tryCompare(CommandViewModel.current, "isRunning", false, 20000)
            wait(50)
            compare(view.contentY, kept)
            // A notification that brings no new text leaves the view alone.
            mouseClick(item("favoriteStar"))
            mouseClick(item("favoriteStar"))
            wait(50)
            compare(view.contentY, kept)
            mouseClick(jump)
            tryVerify(() => atEnd(view), 2000)
            compare(jump.visible, false)
            // A run the user starts shows its end.
            scrollUp(view)
            tryCompare(view, "moving", false)
            compare(jump.visible, true)
            CommandViewModel.commandText = "seq 1 3000"
            mouseClick(item("runButton"))
            finishRuns()
            tryVerify(() => view.contentHeight > view.height * 10, 2000, "a long log")
            tryVerify(() => atEnd(view), 2000, "at the end of the new run")
            compare(jump.visible, false)
        }

        // A server name, a command line and an error text that look like markup show as typed.
        function test_9_userTextIsNeverMarkup() {
            testSeams.selectServerNamed("<i>lab</i> &amp; co")
            mouseClick(item("modeSwitch"))
            showsLiterally(item("serverLabel"), "<i>lab</i> &amp; co")
            mouseClick(item("modeSwitch"))
            compare(CommandViewModel.isLocal, true)

            CommandViewModel.commandText = "tail -F <b>x</b>"
            CommandViewModel.run()
            verify(item("runningLine").visible)
            showsLiterally(item("runningLine"), "tail -F <b>x</b>")
            CommandViewModel.stop()
            finishRuns()

            CommandViewModel.commandText = "ls <b>nope</b>"
            CommandViewModel.run()
            finishRuns()
            showsLiterally(item("emptyHint"), "'<b>nope</b>'")
        }

        // A log of more lines than a view places exactly shows the newest ones behind a line
        // that counts the rest, still following the end as old lines leave the top.
        function test_8_logShowsTheNewestLines() {
            const view = item("logView")
            CommandViewModel.commandText = "seq 1 600000"
            mouseClick(item("runButton"))
            finishRuns()
            tryVerify(() => atEnd(view), 3000, "following the end")
            verify(view.count <= 500001, view.count)
            const last = view.itemAtIndex(view.count - 1)
            verify(last)
            compare(last.text, ">> Done.")
            view.positionViewAtBeginning()
            const first = view.itemAtIndex(0)
            verify(first)
            verify(first.text.startsWith("⋯ ") && first.text.indexOf("earlier lines not shown here") > 0, first.text)
            // The text keeps every line.
            verify(CommandViewModel.current.terminalOutput.indexOf("\n1\n2\n3\n") > 0)
            view.positionViewAtEnd()
        }

        // The log breaks long lines between words, and inside a word only when the word alone
        // is longer than the line.
        function test_8_logWrapsBetweenWords() {
            const view = item("logView")
            metrics.font.family = "monospace"
            metrics.font.pixelSize = 13
            metrics.text = "x"
            const columns = Math.floor(view.width / metrics.advanceWidth)
            const word = (ch, length) => ch.repeat(length)
            const shortWord = Math.ceil(columns * 0.6)
            const cases = [
                // Three words of 0.6 lines: one a line between words, two lines if cut anywhere.
                { line: [word("a", shortWord), word("b", shortWord), word("c", shortWord)].join(" "), lines: 3 },
                { line: word("d", Math.floor(columns * 2.5)), lines: 3 },
            ]
            for (const c of cases) {
                CommandViewModel.commandText = "echo " + c.line
                CommandViewModel.run()
                finishRuns()
                const row = CommandViewModel.current.terminalOutput.split("\n").indexOf(c.line)
                verify(row > 0, CommandViewModel.current.terminalOutput)
                view.positionViewAtIndex(row, ListView.Contain)
                const delegate = view.itemAtIndex(row)
                verify(delegate)
                compare(delegate.lineCount, c.lines, c.line.substring(0, 12))
            }
        }

        // The keyboard alone: the history under Up and Down, Enter on a focused button, and
        // Escape or Alt+Left back from the other screens.
        function test_91_keyboard() {
            const field = item("commandField")
            const history = CommandViewModel.history
            verify(history.length >= 2, history)
            field.forceActiveFocus()
            typeInto(field, "draft")
            keyClick(Qt.Key_Up)
            compare(CommandViewModel.commandText, history[0])
            keyClick(Qt.Key_Up)
            compare(CommandViewModel.commandText, history[1])
            keyClick(Qt.Key_Down)
            compare(CommandViewModel.commandText, history[0])
            keyClick(Qt.Key_Down)
            compare(CommandViewModel.commandText, "draft")
            keyClick(Qt.Key_Down) // nothing newer than the draft
            compare(CommandViewModel.commandText, "draft")

            // Tab to the dialog's Cancel button, Enter presses it.
            const dialog = item("intervalDialog")
            mouseClick(item("watchButton"))
            tryCompare(dialog, "opened", true)
            const cancel = findChild(dialog.footer, "intervalCancel")
            cancel.forceActiveFocus(Qt.TabFocusReason)
            verify(cancel.activeFocus)
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false)
            compare(CommandViewModel.watch.isWatching, false)

            for (const key of [[Qt.Key_Escape, Qt.NoModifier], [Qt.Key_Left, Qt.AltModifier]]) {
                for (const action of ["historyAction", "settingsAction"]) {
                    mouseClick(item(action))
                    tryCompare(stack, "busy", false)
                    compare(stack.depth, 2)
                    keyClick(key[0], key[1])
                    tryCompare(stack, "depth", 1)
                    tryCompare(stack, "busy", false)
                }
            }
        }

        // The log's share of the screen is the user's: dragging the handle changes it and the
        // new height is what the next start uses.
        function test_92_splitBetweenGridAndLog() {
            const split = item("resultSplit")
            const log = item("terminalLog")
            const before = log.height
            verify(before > 40)
            const handleY = log.mapToItem(split, 0, 0).y - 3
            mousePress(split, split.width / 2, handleY)
            for (let dy = 10; dy <= 80; dy += 10)
                mouseMove(split, split.width / 2, handleY - dy)
            mouseRelease(split, split.width / 2, handleY - 80)
            tryVerify(() => log.height > before + 40, 2000, "the log grew: " + log.height)
            fuzzyCompare(WindowSettings.logHeight, log.height, 1)
            // Written where the next start reads it, off the GUI thread, as the earlier
            // versions' settings wrote it.
            tryVerify(() => {
                const text = testSupport.readHomeFile(".config/Tabulo/Tabulo.conf")
                const found = /\[layout\]\nlogHeight=([0-9.]+)\n/.exec(text)
                return found !== null && Math.abs(Number(found[1]) - log.height) <= 1
            }, 5000, "the stored height is the log's")
        }

        function test_9_copyPutsTheWholeLogOnTheClipboard() {
            mouseClick(item("copyButton"))
            compare(Clipboard.text(), CommandViewModel.current.terminalOutput)
            verify(Notices.current === "Copied to clipboard" || Notices.waiting.indexOf("Copied to clipboard") >= 0)
            mouseClick(item("copyButton"))
            compare(Notices.waiting.filter(t => t === "Copied to clipboard").length
                    + (Notices.current === "Copied to clipboard" ? 1 : 0), 2)
        }
    }
}
