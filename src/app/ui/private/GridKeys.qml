import QtQuick
import Tabulo

// The grid's keyboard: moving the current cell (by one, by a page, to the ends), extending and
// adding to the selection, selecting whole rows or columns, copying, and starting an edit.
QtObject {
    // The grid this file is part of (typed loosely: inside its own file the grid is a FocusScope).
    required property var grid

    function handle(event: KeyEvent) {
        // Keys the editor leaves alone must not move the selection under it.
        if (grid.editing)
            return
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        const shift = (event.modifiers & Qt.ShiftModifier) !== 0
        if (grid.proxy.rows === 0 || grid.columns.count === 0)
            return
        const row = grid.currentRow < 0 ? 0 : grid.currentRow
        const column = grid.currentColumn < 0 ? grid.firstVisibleColumn() : grid.currentColumn
        const move = (r, c) => {
            grid.setCurrent(r, c, shift, false)
            event.accepted = true
        }
        if (ctrl && event.key === Qt.Key_A) {
            grid.selectAll()
            event.accepted = true
        } else if (ctrl && event.key === Qt.Key_C) {
            grid.copy()
            event.accepted = true
        } else if (ctrl && event.key === Qt.Key_Space) {
            grid.selection.selectWhole(true)
            event.accepted = true
        } else if (shift && event.key === Qt.Key_Space) {
            grid.selection.selectWhole(false)
            event.accepted = true
        } else if (event.key === Qt.Key_Up) {
            move(ctrl ? 0 : row - 1, column)
        } else if (event.key === Qt.Key_Down) {
            move(ctrl ? grid.proxy.rows - 1 : row + 1, column)
        } else if (event.key === Qt.Key_Left) {
            const c = ctrl ? grid.firstVisibleColumn() : grid.nextVisibleColumn(column, -1)
            move(row, c >= 0 ? c : column)
        } else if (event.key === Qt.Key_Right) {
            const c = ctrl ? grid.lastVisibleColumn() : grid.nextVisibleColumn(column, 1)
            move(row, c >= 0 ? c : column)
        } else if (event.key === Qt.Key_Home) {
            move(ctrl ? 0 : row, grid.firstVisibleColumn())
        } else if (event.key === Qt.Key_End) {
            move(ctrl ? grid.proxy.rows - 1 : row, grid.lastVisibleColumn())
        } else if (event.key === Qt.Key_PageUp) {
            grid.mainView.contentY = Math.max(0, grid.mainView.contentY - grid.pageRows * grid.rowHeight)
            move(row - grid.pageRows, column)
        } else if (event.key === Qt.Key_PageDown) {
            grid.mainView.contentY = Math.max(0, Math.min(grid.mainView.contentHeight - grid.viewportHeight,
                                                     grid.mainView.contentY + grid.pageRows * grid.rowHeight))
            move(row + grid.pageRows, column)
        } else if (event.key === Qt.Key_F2 || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            grid.edit(row, column, undefined)
            event.accepted = true
        } else if (event.key === Qt.Key_Escape && grid.selection.selectedRanges().length > 1) {
            grid.setCurrent(row, column, false, false)
            event.accepted = true
        }
        }
}
