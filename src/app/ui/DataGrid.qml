pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// A data grid over a ResultTableModel: sorting, per-column text filters, moving, resizing,
// freezing and hiding columns, cell selection with mouse and keyboard, copying as
// tab-separated text, editing a cell's text in place, and exporting the view. Everything the
// user changes is the grid's own state: it stays through a refresh of the model's rows and
// starts fresh with each new result.
//
// The parts: a stack of proxies folds, sorts and filters the rows and orders the columns; a
// column model holds each column's title, width, place and sort and filter state for the
// header and the views; and one selection model, shared by the frozen and the scrolling table
// view, holds the selected cells and the current one. This file wires them to the pointer;
// GridKeys wires them to the keyboard.
FocusScope {
    id: grid

    property ResultTableModel model: null
    readonly property ResultProxyModel proxy: proxyModel
    // Folding identical rows and marking differences from a reference server.
    readonly property RowGroupingModel grouping: proxyModel.grouping
    readonly property ResultColumnModel columns: columnModel
    readonly property GridSelectionModel selection: selectionModel

    readonly property int rowHeight: 28      // even, so that row positions stay exact far down
    readonly property int headerHeight: 36
    readonly property int minColumnWidth: 40
    readonly property int maxFittedWidth: 420
    readonly property int maxWidth: 2000

    readonly property real frozenWidth: columnModel.frozenWidth
    readonly property int currentRow: selectionModel.currentRow
    readonly property int currentColumn: selectionModel.currentColumn
    readonly property bool editing: editor.visible

    readonly property alias mainView: mainView
    readonly property alias frozenView: frozenView

    activeFocusOnTab: true
    clip: true

    ResultProxyModel {
        id: proxyModel
        tableModel: grid.model
        onLayoutChanged: grid.cancelEdit()
    }

    ResultColumnModel {
        id: columnModel
        proxy: proxyModel
        // After the proxy's reset: the column model has taken the new columns by then.
        onModelReset: grid.startFresh()
        // The frozen view follows the main one (its syncView): laying out the main view lays
        // out both; asking each built the whole table twice.
        onGeometryChanged: mainView.forceLayout()
    }

    GridSelectionModel {
        id: selectionModel
        model: proxyModel
        columns: columnModel
    }

    FontMetrics {
        id: cellMetrics
        font: sampleCell.font
    }
    FontMetrics {
        id: headerMetrics
        font: sampleHeader.font
    }
    Label {
        id: sampleCell
        visible: false
    }
    Label {
        id: sampleHeader
        visible: false
        font.weight: Font.DemiBold
    }

    Component.onCompleted: startFresh()

    // ------------------------------------------------------------------------------------
    // Columns

    function fittedWidth(c: int): real {
        const titleWidth = headerMetrics.advanceWidth(columnModel.title(c)) + 10 + 34 + 20   // margins, menu glyph, sort glyph
        const cells = columnModel.sampledTextWidth(c, cellMetrics.font) + 20
        return Math.max(minColumnWidth, Math.ceil(Math.max(titleWidth, cells)))
    }

    function fitColumn(c: int) {
        if (c >= 0 && c < columnModel.count)
            columnModel.setWidth(c, Math.min(maxWidth, fittedWidth(c)))
    }

    function setWidth(c: int, w: real) {
        columnModel.setWidth(c, Math.round(Math.max(minColumnWidth, Math.min(maxWidth, w))))
    }

    function moveColumn(from: int, to: int) {
        finishEdit()
        columnModel.moveColumn(from, to)
    }

    function setFrozen(c: int, frozen: bool) {
        finishEdit()
        columnModel.setFrozen(c, frozen)
    }

    function hideColumn(c: int) {
        finishEdit()
        if (columnModel.setHidden(c, true) && currentColumn === c) {
            const next = nextVisibleColumn(c, 1)
            setCurrent(currentRow, next >= 0 ? next : nextVisibleColumn(c, -1), false, false)
        }
    }

    function cycleSort(c: int) {
        finishEdit()
        proxyModel.cycleSort(c)
    }

    function openColumnMenu(c: int, header: Item, x: real, y: real) {
        finishEdit()
        columnMenu.open(c, header, x, y)
    }

    // The export menu, below the header's export button unless opened at another place.
    function openExport(item: Item, x: real, y: real) {
        finishEdit()
        if (item)
            exportMenu.open(item, x, y)
        else
            exportMenu.open(exportButton, exportButton.width, exportButton.height)
    }

    function openFilter(c: int) {
        const header = columnModel.isFrozen(c) ? frozenHeader : mainHeader
        columnMenu.openFilter(c, header, columnModel.columnX(c) - header.offsetX, header.height)
    }

    // A new result: everything the user did to the previous one goes.
    function startFresh() {
        columnMenu.close()
        cancelEdit()
        selectionModel.clear()
        const widths = []
        for (let c = 0; c < columnModel.count; ++c)
            widths.push(Math.min(maxFittedWidth, fittedWidth(c)))
        columnModel.setWidths(widths)
        mainView.contentX = 0
        mainView.contentY = 0
    }

    // ------------------------------------------------------------------------------------
    // Selection: kept by the selection model; these only choose the cell and scroll to it.

    function isVisibleColumn(c: int): bool {
        return c >= 0 && c < columnModel.count && columnModel.shownWidth(c) > 0
    }

    function nextVisibleColumn(c: int, step: int): int {
        for (let k = c + step; k >= 0 && k < columnModel.count; k += step)
            if (isVisibleColumn(k))
                return k
        return -1
    }

    function firstVisibleColumn(): int {
        return nextVisibleColumn(-1, 1)
    }

    function lastVisibleColumn(): int {
        return nextVisibleColumn(columnModel.count, -1)
    }

    // Makes (row, column) current. `extend` stretches the last range from the anchor;
    // `add` starts another range beside the ones there are.
    function setCurrent(row: int, column: int, extend: bool, add: bool) {
        if (proxyModel.rows === 0 || column < 0)
            return
        row = Math.max(0, Math.min(proxyModel.rows - 1, row))
        column = Math.max(0, Math.min(columnModel.count - 1, column))
        selectionModel.selectCell(row, column, extend, add)
        ensureVisible(row, column)
    }

    function selectAll() {
        if (proxyModel.rows === 0 || columnModel.count === 0)
            return
        if (currentRow < 0)
            setCurrent(0, firstVisibleColumn(), false, false)
        selectionModel.selectAllCells()
    }

    function copy(): bool {
        return selectionModel.copy()
    }

    // ------------------------------------------------------------------------------------
    // Scrolling and hit testing

    readonly property real viewportHeight: mainView.height - (hbar.visible ? hbar.height : 0)
    readonly property int pageRows: Math.max(1, Math.floor(viewportHeight / rowHeight) - 1)

    function ensureVisible(row: int, column: int) {
        const top = row * rowHeight
        if (top < mainView.contentY)
            mainView.contentY = top
        else if (top + rowHeight > mainView.contentY + viewportHeight)
            mainView.contentY = top + rowHeight - viewportHeight
        if (column >= columnModel.frozenCount && column < columnModel.count) {
            const x = columnModel.columnX(column), w = columnModel.shownWidth(column)
            const viewport = mainView.width - (vbar.visible ? vbar.width : 0)
            if (x < mainView.contentX || w > viewport)
                mainView.contentX = x
            else if (x + w > mainView.contentX + viewport)
                mainView.contentX = x + w - viewport
        }
    }

    // The cell under a point of the body, as {row, column}; column -1 past the last column.
    function cellAt(x: real, y: real): var {
        const row = Math.floor((y + mainView.contentY) / rowHeight)
        const frozen = x < frozenWidth
        const cx = frozen ? x : x - frozenWidth + mainView.contentX
        let column = columnModel.columnAt(cx, frozen)
        if (column < 0 && !frozen && cx >= 0)
            column = lastVisibleColumn()
        return {row: Math.max(0, Math.min(proxyModel.rows - 1, row)), column: column}
    }

    // Where a cell is drawn, in body coordinates.
    function cellRect(row: int, column: int): rect {
        const frozen = columnModel.isFrozen(column)
        const cx = columnModel.columnX(column)
        const x = frozen ? cx : frozenWidth + cx - mainView.contentX
        return Qt.rect(x, row * rowHeight - mainView.contentY, columnModel.shownWidth(column), rowHeight)
    }

    // ------------------------------------------------------------------------------------
    // Editing

    function edit(row: int, column: int, initialText: var) {
        if (row < 0 || row >= proxyModel.rows || !isVisibleColumn(column))
            return
        setCurrent(row, column, false, false)
        const current = proxyModel.data(proxyModel.index(row, column), Qt.EditRole)
        const given = initialText !== undefined
        editor.open(row, column, given ? String(initialText) : String(current ?? ""), !given)
    }

    function commitEdit() {
        if (!editor.visible)
            return
        const row = editor.row, column = editor.column, text = editor.text
        closeEditor()
        if (row >= 0 && row < proxyModel.rows)
            proxyModel.setData(proxyModel.index(row, column), text, Qt.EditRole)
    }

    function cancelEdit() {
        if (editor.visible)
            closeEditor()
    }

    function closeEditor() {
        editor.close()
        grid.forceActiveFocus()
    }

    // Leaving the editor by any other way than Escape keeps what was typed.
    function finishEdit() {
        commitEdit()
    }

    // ------------------------------------------------------------------------------------
    // Keyboard

    Keys.onPressed: event => gridKeys.handle(event)
    GridKeys {
        id: gridKeys
        grid: grid
    }

    // ------------------------------------------------------------------------------------
    // Looks

    Rectangle {
        anchors.fill: parent
        color: Theme.surfaceContainerLowest
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        FilterBar {
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? 40 : 0
            proxy: proxyModel
            onFilterClicked: column => grid.openFilter(column)
        }

        Item {
            id: headers
            Layout.fillWidth: true
            Layout.preferredHeight: grid.headerHeight

            GridHeader {
                id: frozenHeader
                objectName: "frozenHeader"
                frozenBlock: true
                busy: proxyModel.busy
                width: grid.frozenWidth
                visible: grid.frozenWidth > 0
                columns: columnModel
                height: headers.height
                onTouched: {
                    grid.forceActiveFocus()
                    grid.finishEdit()
                }
                onSortClicked: column => grid.cycleSort(column)
                onMenuRequested: (column, x, y) => grid.openColumnMenu(column, frozenHeader, x, y)
                onResized: (column, width) => grid.setWidth(column, width)
                onMoved: (from, to) => grid.moveColumn(from, to)
                onFitRequested: column => grid.fitColumn(column)
            }
            GridHeader {
                id: mainHeader
                objectName: "mainHeader"
                x: grid.frozenWidth
                // Ends where the export button begins: scrolled to the end, the last column's
                // title and menu button stand beside the button, not under it.
                width: headers.width - grid.frozenWidth - exportCorner.width
                offsetX: mainView.contentX
                busy: proxyModel.busy
                columns: columnModel
                height: headers.height
                onTouched: {
                    grid.forceActiveFocus()
                    grid.finishEdit()
                }
                onSortClicked: column => grid.cycleSort(column)
                onMenuRequested: (column, x, y) => grid.openColumnMenu(column, mainHeader, x, y)
                onResized: (column, width) => grid.setWidth(column, width)
                onMoved: (from, to) => grid.moveColumn(from, to)
                onFitRequested: column => grid.fitColumn(column)
            }
            // Sits on the header's trailing corner, over the scroll bar's column.
            Rectangle {
                id: exportCorner
                anchors.right: parent.right
                width: headers.height
                height: headers.height
                color: Theme.surfaceContainerHigh
                IconToolButton {
                    id: exportButton
                    objectName: "exportButton"
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    padding: 6
                    glyph: Icons.save
                    tip: qsTr("Export view (Ctrl+S)")
                    enabled: columnModel.count > 0 && !exportMenu.busy
                    onClicked: grid.openExport(null, 0, 0)
                }
            }
        }

        Item {
            id: body
            objectName: "gridBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            TableView {
                id: frozenView
                objectName: "frozenView"
                width: grid.frozenWidth
                height: body.height
                visible: grid.frozenWidth > 0
                model: proxyModel
                selectionModel: selectionModel
                syncView: mainView
                syncDirection: Qt.Vertical
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                pointerNavigationEnabled: false
                keyNavigationEnabled: false
                columnWidthProvider: c => c < columnModel.frozenCount ? columnModel.shownWidth(c) : 0
                rowHeightProvider: () => grid.rowHeight
                delegate: GridCell {
                    font: sampleCell.font
                }
            }

            Rectangle {
                visible: grid.frozenWidth > 0
                x: grid.frozenWidth - 1
                width: 2
                height: body.height
                color: Theme.outline
                z: 2
            }

            TableView {
                id: mainView
                objectName: "mainView"
                x: grid.frozenWidth
                width: body.width - grid.frozenWidth
                height: body.height
                model: proxyModel
                selectionModel: selectionModel
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                pointerNavigationEnabled: false
                keyNavigationEnabled: false
                columnWidthProvider: c => c < columnModel.frozenCount ? 0 : columnModel.shownWidth(c)
                rowHeightProvider: () => grid.rowHeight
                // Room to scroll the last column out from under the header's export button.
                rightMargin: exportCorner.width
                delegate: GridCell {
                    font: sampleCell.font
                }

                ScrollBar.vertical: ScrollBar {
                    id: vbar
                    policy: ScrollBar.AsNeeded
                }
                ScrollBar.horizontal: ScrollBar {
                    id: hbar
                    policy: ScrollBar.AsNeeded
                }
            }

            // One line at the right edge of every shown column in view, over both blocks.
            component ColumnLine: Rectangle {
                required property real columnX
                required property real columnWidth
                property real blockX: 0
                property real blockStart: 0
                x: blockX + columnX + columnWidth - 1
                width: 1
                height: Math.min(body.height, proxyModel.rows * grid.rowHeight - mainView.contentY)
                visible: x >= blockStart
                color: Theme.outlineVariant
                opacity: 0.6
            }
            Repeater {
                model: ColumnRangeModel {
                    sourceModel: columnModel
                    frozenBlock: true
                    from: 0
                    to: grid.frozenWidth
                }
                delegate: ColumnLine {}
            }
            Repeater {
                model: ColumnRangeModel {
                    sourceModel: columnModel
                    from: mainView.contentX
                    to: mainView.contentX + mainView.width
                }
                delegate: ColumnLine {
                    blockX: grid.frozenWidth - mainView.contentX
                    blockStart: grid.frozenWidth
                }
            }

            // Presses select; TableView's own pointer handling is off because it clears the
            // selection on every click. The wheel passes through to the views.
            MouseArea {
                id: bodyMouse
                objectName: "bodyMouse"
                anchors.fill: parent
                anchors.rightMargin: vbar.visible ? vbar.width : 0
                anchors.bottomMargin: hbar.visible ? hbar.height : 0
                acceptedButtons: Qt.LeftButton
                preventStealing: true

                property point lastPos

                function select(x: real, y: real, extend: bool, add: bool) {
                    const cell = grid.cellAt(x, y)
                    if (cell.column >= 0)
                        grid.setCurrent(cell.row, cell.column, extend, add)
                }

                onPressed: mouse => {
                    grid.finishEdit()
                    grid.forceActiveFocus()
                    if (proxyModel.rows === 0)
                        return
                    select(mouse.x, mouse.y, (mouse.modifiers & Qt.ShiftModifier) !== 0,
                           (mouse.modifiers & Qt.ControlModifier) !== 0)
                    lastPos = Qt.point(mouse.x, mouse.y)
                }
                onPositionChanged: mouse => {
                    lastPos = Qt.point(mouse.x, mouse.y)
                    if (pressed && proxyModel.rows > 0)
                        select(mouse.x, mouse.y, true, false)
                }
                onDoubleClicked: mouse => {
                    const cell = grid.cellAt(mouse.x, mouse.y)
                    if (cell.column >= 0 && proxyModel.rows > 0)
                        grid.edit(cell.row, cell.column, undefined)
                }

                // Dragging past an edge scrolls on.
                Timer {
                    interval: 50
                    repeat: true
                    running: bodyMouse.pressed && (bodyMouse.lastPos.y < 0 || bodyMouse.lastPos.y > bodyMouse.height
                                                   || bodyMouse.lastPos.x > bodyMouse.width
                                                   || (bodyMouse.lastPos.x < grid.frozenWidth && mainView.contentX > 0
                                                       && bodyMouse.lastPos.x < 0))
                    onTriggered: {
                        const p = bodyMouse.lastPos
                        const y = Math.max(-grid.rowHeight, Math.min(bodyMouse.height + grid.rowHeight, p.y))
                        bodyMouse.select(Math.max(0, Math.min(bodyMouse.width - 1, p.x)), y, true, false)
                    }
                }
            }

            CellEditor {
                id: editor
                readonly property rect area: visible && row >= 0 && column >= 0
                                             ? grid.cellRect(row, column) : Qt.rect(0, 0, 0, 0)
                x: area.x
                y: area.y
                width: Math.max(area.width, 80)
                height: grid.rowHeight
                font: sampleCell.font
                onCommitRequested: grid.commitEdit()
                onCancelRequested: grid.cancelEdit()
            }
        }
    }

    GridColumnMenu {
        id: columnMenu
        proxy: proxyModel
        columns: columnModel
        onFilterRequested: column => grid.openFilter(column)
        onFreezeRequested: (column, frozen) => grid.setFrozen(column, frozen)
        onFitRequested: column => grid.fitColumn(column)
        onHideRequested: column => grid.hideColumn(column)
        onExportRequested: grid.openExport(null, 0, 0)
        onClosed: grid.forceActiveFocus()
    }

    ExportMenu {
        id: exportMenu
        objectName: "exporter"
        proxy: proxyModel
        columns: columnModel
    }

    Shortcut {
        sequence: "Ctrl+S"
        enabled: grid.visible && columnModel.count > 0
        onActivated: grid.openExport(null, 0, 0)
    }
    // Find: the filter of the current column, or of the first shown one.
    Shortcut {
        objectName: "findShortcut"
        sequence: "Ctrl+F"
        enabled: grid.visible && columnModel.count > 0
        onActivated: {
            const c = grid.isVisibleColumn(grid.currentColumn) ? grid.currentColumn : grid.firstVisibleColumn()
            if (c >= 0) {
                grid.finishEdit()
                // Brings the column into view without moving the rows.
                grid.ensureVisible(grid.currentRow >= 0 ? grid.currentRow : Math.ceil(mainView.contentY / grid.rowHeight), c)
                grid.openFilter(c)
            }
        }
    }
}
