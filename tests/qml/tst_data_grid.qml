import QtQuick
import QtQuick.Controls
import QtTest
import Tabulo

Item {
    id: root
    width: 900
    height: 520

    ResultTableModel {
        id: table
    }

    Component {
        id: gridComponent
        DataGrid {
            anchors.fill: parent
            model: table
        }
    }

    TextEdit {
        id: pasteBox
        visible: false
        textFormat: TextEdit.PlainText
    }

    // A `ps aux`-like output: PIDs out of text order, sizes, commands with spaces.
    function psText(rows) {
        const users = ["root", "www-data", "alice", "postgres"]
        const sizes = ["900K", "1.2M", "3G", "12K", ""]
        let text = "USER PID %CPU SIZE COMMAND\n"
        for (let i = 0; i < rows; ++i) {
            const size = sizes[i % sizes.length]
            text += users[i % users.length] + " " + ((i * 37) % 1000 + 1) + " " + (i % 7) + ".5 "
                    + (size.length ? size : "-") + " /usr/bin/cmd" + i + " --flag\n"
        }
        return text
    }

    TextMetrics {
        id: metrics
    }

    TestCase {
        id: tc
        name: "DataGrid"
        when: windowShown

        property DataGrid grid: null

        function init() {
            compare(table.loadText("ps aux", root.psText(200)), "")
            grid = createTemporaryObject(gridComponent, root)
            verify(grid)
            grid.forceActiveFocus()
            settle()
        }

        // Lets both views lay out what the last change asked for.
        function settle() {
            waitForItemPolished(grid.mainView)
            waitForItemPolished(grid.frozenView)
        }

        function proxy() {
            return grid.proxy
        }

        function columnTexts(c, count) {
            const out = []
            for (let r = 0; r < count; ++r)
                out.push(String(proxy().data(proxy().index(r, c))))
            return out
        }

        function titles() {
            const out = []
            for (let c = 0; c < proxy().columns; ++c)
                out.push(String(proxy().headerData(c, Qt.Horizontal)))
            return out
        }

        function selected(row, column) {
            return grid.selection.isCellSelected(row, column)
        }

        function ranges() {
            return grid.selection.selectedRanges().map(r => [r.x, r.y, r.width, r.height])
        }

        function widths() {
            const out = []
            for (let c = 0; c < grid.columns.count; ++c)
                out.push(grid.columns.shownWidth(c))
            return out
        }

        function header(c) {
            const block = findChild(grid, grid.columns.isFrozen(c) ? "frozenHeader" : "mainHeader")
            const item = findChild(block, "headerCell" + c)
            verify(item, "header cell " + c)
            return item
        }

        // A point on a header cell: its title area, its menu glyph or its right edge.
        function headerPoint(c, where) {
            const h = header(c)
            const x = where === "menu" ? h.width - 12 : where === "edge" ? h.width - 1 : 20
            return h.mapToItem(grid, x, h.height / 2)
        }

        function cellPoint(row, column) {
            const body = findChild(grid, "gridBody")
            const r = grid.cellRect(row, column)
            return body.mapToItem(grid, r.x + r.width / 2, r.y + r.height / 2)
        }

        function clickHeader(c, where) {
            const p = headerPoint(c, where)
            mouseClick(grid, p.x, p.y)
        }

        function menuItem(text) {
            const menu = findChild(grid, "columnMenu")
            verify(menu)
            tryVerify(() => menu.opened)
            const item = findChild(menu.contentItem, "menu:" + text)
            verify(item, text)
            return item
        }

        function chooseFromMenu(column, text) {
            clickHeader(column, "menu")
            const item = menuItem(text)
            verify(item.enabled, text + " enabled")
            mouseClick(item)
            tryVerify(() => !findChild(grid, "columnMenu").visible)
            settle()
        }

        function type(text) {
            for (const ch of text)
                keyClick(ch)
        }

        function clipboard() {
            pasteBox.text = ""
            pasteBox.paste()
            return pasteBox.text
        }

        function test_sortByHeaderClick() {
            clickHeader(1)
            compare(proxy().sortColumn, 1)
            compare(proxy().sortOrder, Qt.AscendingOrder)
            compare(columnTexts(1, 3), ["1", "31", "32"]) // by value, not "1", "10", "100"
            verify(findChild(header(1), "sortGlyph").visible)
            clickHeader(1)
            compare(proxy().sortOrder, Qt.DescendingOrder)
            compare(columnTexts(1, 2), ["1000", "999"])
            clickHeader(1)
            compare(proxy().sortColumn, -1)
            verify(!findChild(header(1), "sortGlyph").visible)
            compare(columnTexts(1, 3), ["1", "38", "75"])

            // Sizes by value, blanks after the values.
            chooseFromMenu(3, "Sort ascending")
            compare(proxy().sortColumn, 3)
            const sizes = columnTexts(3, 200)
            compare(sizes.indexOf("12K") < sizes.indexOf("900K"), true)
            compare(sizes.lastIndexOf("900K") < sizes.indexOf("1.2M"), true)
            compare(sizes.lastIndexOf("1.2M") < sizes.indexOf("3G"), true)
            compare(sizes.lastIndexOf("3G") < sizes.indexOf("-"), true)
        }

        function test_hideAndShowColumns() {
            chooseFromMenu(2, "Hide column")
            verify(grid.columns.isHidden(2))
            // A hidden column has no title drawn.
            compare(findChild(findChild(grid, "mainHeader"), "headerCell2"), null)
            compare(grid.columns.shownWidth(2), 0)
            // Navigation steps over the hidden column.
            mouseClick(grid, cellPoint(0, 1).x, cellPoint(0, 1).y)
            keyClick(Qt.Key_Right)
            compare(grid.currentColumn, 3)
            chooseFromMenu(0, "Show all columns")
            verify(!grid.columns.isHidden(2))
            verify(header(2).visible)
            verify(grid.columns.shownWidth(2) > 0)
        }

        function test_freezeKeepsColumnInPlace() {
            grid.setWidth(4, 1200) // so that the grid scrolls sideways
            chooseFromMenu(2, "Freeze column")
            compare(grid.columns.frozenCount, 1)
            compare(titles()[0], "%CPU")
            const frozenView = findChild(grid, "frozenView")
            verify(frozenView.visible)
            const before = grid.cellRect(0, 0)
            grid.mainView.contentX = 300
            settle()
            compare(grid.cellRect(0, 0).x, before.x) // frozen: does not move
            verify(grid.cellRect(0, 1).x < grid.frozenWidth) // scrolled under it
            // Clicking a frozen cell selects it.
            const p = cellPoint(3, 0)
            mouseClick(grid, p.x, p.y)
            compare(grid.currentRow, 3)
            compare(grid.currentColumn, 0)
            chooseFromMenu(0, "Unfreeze column")
            compare(grid.columns.frozenCount, 0)
            verify(!frozenView.visible)
        }

        function test_moveColumnByDragging() {
            const from = headerPoint(0)
            const to = headerPoint(2)
            mousePress(grid, from.x, from.y)
            mouseMove(grid, from.x + 20, from.y)
            mouseMove(grid, to.x, to.y)
            mouseRelease(grid, to.x, to.y)
            compare(titles(), ["PID", "%CPU", "USER", "SIZE", "COMMAND"])
            compare(proxy().sortColumn, -1) // a drag is not a click
        }

        function test_resizeAndFit() {
            const before = grid.columns.shownWidth(0)
            const edge = headerPoint(0, "edge")
            mousePress(grid, edge.x, edge.y)
            mouseMove(grid, edge.x + 30, edge.y)
            mouseMove(grid, edge.x + 60, edge.y)
            mouseRelease(grid, edge.x + 60, edge.y)
            fuzzyCompare(grid.columns.shownWidth(0), before + 60, 1)
            compare(header(0).width, grid.columns.shownWidth(0))
            compare(grid.mainView.columnWidth(0), grid.columns.shownWidth(0))
            compare(proxy().sortColumn, -1)
            const edge2 = headerPoint(0, "edge")
            mouseDoubleClickSequence(grid, edge2.x, edge2.y)
            compare(grid.columns.shownWidth(0), grid.fittedWidth(0))
        }

        function test_editCommitAndCancel() {
            const p = cellPoint(1, 0)
            mouseDoubleClickSequence(grid, p.x, p.y)
            verify(grid.editing)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            type("changed")
            keyClick(Qt.Key_Return)
            verify(!grid.editing)
            compare(String(proxy().data(proxy().index(1, 0))), "changed")
            compare(String(table.data(table.index(1, 0))), "changed")

            keyClick(Qt.Key_F2)
            verify(grid.editing)
            keyClick(Qt.Key_Down) // the editor's keys do not move the selection under it
            compare(grid.currentRow, 1)
            type("zzz")
            keyClick(Qt.Key_Escape)
            verify(!grid.editing)
            compare(String(proxy().data(proxy().index(1, 0))), "changed")

            // Enter opens the editor on the current cell too; a new result drops the edit.
            keyClick(Qt.Key_Return)
            verify(grid.editing)
            keyClick(Qt.Key_Escape)
            compare(table.loadText("ps aux", root.psText(200)), "")
            compare(String(proxy().data(proxy().index(1, 0))), "www-data")
        }

        function test_selectionAndCopy() {
            const a = cellPoint(0, 0), b = cellPoint(1, 1)
            mouseClick(grid, a.x, a.y)
            mouseClick(grid, b.x, b.y, Qt.LeftButton, Qt.ShiftModifier)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(clipboard(), "root\t1\nwww-data\t38\n")

            // Ctrl-click adds a cell; a drag selects a block.
            const c = cellPoint(3, 2)
            mouseClick(grid, c.x, c.y, Qt.LeftButton, Qt.ControlModifier)
            compare(grid.selection.selectedRanges().length, 2)
            verify(selected(3, 2) && selected(0, 0) && !selected(2, 2))
            const d = cellPoint(2, 0), e = cellPoint(4, 1)
            mousePress(grid, d.x, d.y)
            mouseMove(grid, (d.x + e.x) / 2, (d.y + e.y) / 2)
            mouseMove(grid, e.x, e.y)
            mouseRelease(grid, e.x, e.y)
            compare(grid.selection.selectedRanges().length, 1)
            verify(selected(4, 1) && selected(2, 0) && !selected(1, 0))

            // Whole columns copy with their titles.
            keyClick(Qt.Key_Space, Qt.ControlModifier)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            const lines = clipboard().split("\n")
            compare(lines[0], "USER\tPID")
            compare(lines.length, 202)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(clipboard().split("\n")[0], "USER\tPID\t%CPU\tSIZE\tCOMMAND")
        }

        // Both views draw from one selection model: a range across the frozen and the
        // scrolling block marks cells in each, the current cell is drawn by its own view,
        // and the copy takes the range in the order shown.
        function test_selectionSpansBothBlocks() {
            chooseFromMenu(2, "Freeze column") // %CPU leads, frozen
            const a = cellPoint(1, 0), b = cellPoint(2, 1)
            mouseClick(grid, a.x, a.y)
            mouseClick(grid, b.x, b.y, Qt.LeftButton, Qt.ShiftModifier)
            settle()
            const frozenCell = grid.frozenView.itemAtCell(Qt.point(0, 2))
            const mainCell = grid.mainView.itemAtCell(Qt.point(1, 2))
            verify(frozenCell && mainCell)
            verify(frozenCell.selected && mainCell.selected)
            verify(mainCell.current && !frozenCell.current)
            verify(!grid.mainView.itemAtCell(Qt.point(1, 3)).selected)
            verify(!grid.frozenView.itemAtCell(Qt.point(0, 0)).selected)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(clipboard(), "1.5\twww-data\n2.5\talice\n")
        }

        function test_keyboardNavigation() {
            const p = cellPoint(0, 0)
            mouseClick(grid, p.x, p.y)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Right)
            compare([grid.currentRow, grid.currentColumn], [1, 1])
            keyClick(Qt.Key_End)
            compare(grid.currentColumn, 4)
            keyClick(Qt.Key_Home)
            compare(grid.currentColumn, 0)
            keyClick(Qt.Key_PageDown)
            compare(grid.currentRow, 1 + grid.pageRows)
            keyClick(Qt.Key_End, Qt.ControlModifier)
            compare([grid.currentRow, grid.currentColumn], [199, 4])
            verify(grid.mainView.contentY > 0) // scrolled to show it
            keyClick(Qt.Key_Up, Qt.ShiftModifier)
            keyClick(Qt.Key_Left, Qt.ShiftModifier)
            compare(ranges()[0], [3, 198, 2, 2]) // x = column, y = row, width, height
            keyClick(Qt.Key_Home, Qt.ControlModifier)
            compare([grid.currentRow, grid.currentColumn], [0, 0])
            compare(grid.mainView.contentY, 0)
        }

        function test_filterThroughMenu() {
            chooseFromMenu(0, "Filter…")
            const field = findChild(grid, "filterField")
            tryVerify(() => field.activeFocus)
            type("ALI")
            tryCompare(proxy(), "rows", 50)
            compare(columnTexts(0, 2), ["alice", "alice"])
            keyClick(Qt.Key_Return)
            const chip = findChild(grid, "filterChip")
            verify(chip)
            verify(findChild(grid, "filterBar").visible)
            compare(findChild(grid, "rowCountLabel").text, "50 of 200 rows")
            mouseClick(findChild(grid, "clearFilters"))
            compare(proxy().rows, 200)
            verify(!findChild(grid, "filterBar").visible)
        }

        // Ctrl+F opens the filter of the current column, its field ready for typing.
        function test_findOpensTheCurrentColumnsFilter() {
            const p = cellPoint(2, 0)
            mouseClick(grid, p.x, p.y)
            compare(grid.currentColumn, 0)
            keyClick(Qt.Key_F, Qt.ControlModifier)
            const field = findChild(grid, "filterField")
            tryVerify(() => field.activeFocus)
            compare(findChild(grid, "filterPrompt").text, "Show rows whose " + titles()[0] + " contains")
            type("ALI")
            tryCompare(proxy(), "rows", 50)
            keyClick(Qt.Key_Escape)
            proxy().setFilter(0, "")
        }

        // What the user set up survives everything but a new result.
        function test_stateRules() {
            clickHeader(1)
            proxy().setFilter(0, "o")
            grid.setWidth(4, 700)
            grid.columns.moveColumn(3, 0)
            const p = cellPoint(5, 1)
            mouseClick(grid, p.x, p.y)
            grid.mainView.contentY = 3 * grid.rowHeight
            grid.mainView.contentX = 40
            settle()
            const state = () => JSON.stringify([proxy().sortColumn, proxy().sortOrder, proxy().activeFilters, titles(),
                                                widths(), ranges(), grid.currentRow, grid.currentColumn,
                                                grid.mainView.contentX, grid.mainView.contentY])
            const before = state()
            grid.visible = false
            wait(20)
            grid.visible = true
            settle()
            compare(state(), before)

            // A refresh keeps all of it, and an open column menu stays open.
            clickHeader(2, "menu")
            tryVerify(() => findChild(grid, "columnMenu").opened)
            compare(table.loadText("ps aux", root.psText(200), true), "")
            settle()
            compare(state(), before)
            verify(findChild(grid, "columnMenu").opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !findChild(grid, "columnMenu").visible)

            compare(table.loadText("ps aux", root.psText(200)), "")
            settle()
            compare(proxy().sortColumn, -1)
            compare(proxy().activeFilters.length, 0)
            compare(titles(), ["USER", "PID", "%CPU", "SIZE", "COMMAND"])
            compare(ranges().length, 0)
            compare(grid.currentRow, -1)
            compare(grid.mainView.contentX, 0)
            compare(grid.mainView.contentY, 0)
            compare(grid.columns.shownWidth(4), grid.fittedWidth(4))
        }

        // Cells a refresh changed are marked in the window, the others not, until the marks
        // are cleared.
        function test_refreshMarksChangedCells() {
            clickHeader(1) // by PID: the rows' places do not depend on the changed texts
            settle()
            const changed = root.psText(200).replace("/usr/bin/cmd5 ", "/usr/bin/other ")
            compare(table.loadText("ps aux", changed, true), "")
            settle()
            const row = columnTexts(4, 200).indexOf("/usr/bin/other --flag")
            verify(row >= 0)
            grid.ensureVisible(row, 4)
            settle()
            const cellAt = (r, c) => grid.mainView.itemAtCell(Qt.point(c, r))
            const mark = (r, c) => findChild(cellAt(r, c), "changeMark")
            verify(cellAt(row, 4))
            verify(mark(row, 4).visible)
            verify(!mark(row, 3).visible)
            verify(!mark(row > 0 ? row - 1 : row + 1, 4).visible)
            table.clearChanges()
            tryVerify(() => !mark(row, 4).visible)
        }

        // The export button and Ctrl+S open the export menu; "Copy as" copies the view.
        function test_exportMenu() {
            proxy().setFilter(0, "alice")
            grid.columns.setHidden(3, true)
            grid.columns.moveColumn(1, 0)
            settle()
            const exportButton = findChild(grid, "exportButton")
            verify(exportButton.visible)
            mouseClick(exportButton)
            const menu = findChild(grid, "exportMenu")
            tryVerify(() => menu.opened)
            const copy = findChild(menu.contentItem, "menu:Copy as TSV")
            verify(copy)
            mouseClick(copy)
            tryVerify(() => !menu.visible)
            tryVerify(() => clipboard().startsWith("PID\tUSER\t"))
            const lines = clipboard().split("\n")
            compare(lines[0], "PID\tUSER\t%CPU\tCOMMAND")
            compare(lines.length, 50 + 2) // titles, the rows, the last line's end
            compare(lines[1], [columnTexts(0, 1)[0], "alice", columnTexts(2, 1)[0], columnTexts(4, 1)[0]].join("\t"))

            keyClick(Qt.Key_S, Qt.ControlModifier)
            tryVerify(() => menu.opened)
            const save = findChild(menu.contentItem, "menu:Save as Markdown")
            verify(save.enabled)
            // Save as opens the file dialog (Qt's own here, where the platform has none): it
            // must come up, not take the process down.
            mouseClick(save)
            tryVerify(() => !menu.visible)
            const dialog = findChild(grid, "exportDialog")
            verify(dialog)
            tryVerify(() => dialog.visible, 5000, "the save dialog")
            compare(dialog.title, "Export as Markdown")
            compare(dialog.acceptLabel, "Save")
            compare(dialog.currentFolder.toString(), "file://" + testSupport.home())
            dialog.reject()
            tryVerify(() => !dialog.visible)

            // Where no dialog can be made, Save as says so and the window stays.
            const exportMenu = findChild(grid, "exporter")
            const probe = exportMenu.dialogProbe
            exportMenu.dialogProbe = Qt.resolvedUrl("NoSuchProbe.qml")
            exportMenu._dialogState = 0
            exportMenu.choose(0, false)
            const notices = Notices.pending()
            verify(notices.some(n => n.severity === Notices.Failure && n.text.startsWith("No save dialog can be opened here")),
                   JSON.stringify(notices))
            verify(!dialog.visible)
            exportMenu.dialogProbe = probe
            exportMenu._dialogState = 0
        }

        // Titles come from the output and filters from the user: both show as typed, never as
        // markup (which would draw fewer characters, narrower than the text itself).
        function test_titlesAndFiltersAreNeverMarkup() {
            compare(table.loadText("t", "<i>lab</i> <b>x</b>&amp;co\n1 2\n"), "")
            settle()
            compare(titles(), ["<i>lab</i>", "<b>x</b>&amp;co"])
            proxy().setFilter(1, "<b>2</b>")
            chooseFromMenu(0, "Filter…")
            const labels = [findChild(header(0), "headerTitle"), findChild(header(1), "headerTitle"),
                            findChild(findChild(grid, "filterChip"), "filterChipText"),
                            findChild(grid, "filterPrompt")]
            for (const label of labels) {
                verify(label)
                metrics.font = label.font
                metrics.text = label.text
                fuzzyCompare(label.implicitWidth - label.leftPadding - label.rightPadding, metrics.advanceWidth, 2)
            }
            compare(labels[2].text, "<b>x</b>&amp;co contains “<b>2</b>”")
            compare(labels[3].text, "Show rows whose <i>lab</i> contains")
            keyClick(Qt.Key_Escape)
        }

        // A table far wider than the window: titles are made for the columns in view and come
        // as they scroll in; the last column holds the rest of wider lines.
        function test_wideTableDrawsTitlesInView() {
            let titleLine = [], values = []
            for (let i = 0; i < 1500; ++i) {
                titleLine.push("c" + i)
                values.push(i)
            }
            compare(table.loadText("t", titleLine.join(" ") + "\n" + values.join(" ") + "\n"), "")
            settle()
            compare(grid.columns.count, 1000)
            const block = findChild(grid, "mainHeader")
            let made = 0
            for (let i = 0; i < block.children.length; ++i)
                made += block.children[i].objectName.startsWith("headerCell") ? 1 : 0
            verify(made > 0 && made < 100, made + " titles made")
            verify(header(0).visible)
            compare(findChild(block, "headerCell999"), null)
            grid.mainView.contentX = grid.columns.columnX(500)
            settle()
            tryVerify(() => findChild(block, "headerCell500") !== null)
            compare(findChild(block, "headerCell0"), null)
            compare(String(proxy().headerData(999, Qt.Horizontal)), "c999 \u2026")
            compare(String(proxy().data(proxy().index(0, 999))), values.slice(999).join(" "))
        }

        function test_emptyKeyHasAnEmptyTitleCell() {
            // A delimited file may leave a column untitled.
            compare(table.loadText("cat t.csv", ",PID,CMD\n,1,init\n"), "")
            settle()
            compare(titles(), ["", "PID", "CMD"])
            verify(header(0).visible)
            verify(header(0).width >= grid.minColumnWidth)
            // A result without rows leaves an empty grid that still takes keys safely.
            compare(table.loadText("ps aux", "USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\n"), "")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(grid.currentRow, -1)
        }
    }
}
