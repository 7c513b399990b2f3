import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// A data grid over a ResultTableModel: sorting, per-column text filters, moving, resizing,
// freezing and hiding columns, cell selection with mouse and keyboard, copying as
// tab-separated text, and editing a cell's text in place. Everything the user changes is
// the grid's own state and starts fresh with each new result of the model.
FocusScope {
    id: grid

    property ResultTableModel model: null
    readonly property ResultProxyModel proxy: proxyModel

    readonly property int rowHeight: 28      // even, so that row positions stay exact far down
    readonly property int headerHeight: 36
    readonly property int minColumnWidth: 40
    readonly property int maxFittedWidth: 420
    readonly property int maxWidth: 2000

    // Geometry of the columns, by model column: x within the column's block, and width
    // (0 for a hidden column).
    property var colX: []
    property var colW: []
    property real frozenWidth: 0
    property real scrollingWidth: 0

    // Selection: ranges of cells {l, t, r, b}; the current cell; the anchor of Shift moves.
    property var ranges: []
    property int selectionRevision: 0
    property int currentRow: -1
    property int currentColumn: -1
    property int anchorRow: -1
    property int anchorColumn: -1

    // In-place editing.
    readonly property bool editing: editor.visible
    property int editRow: -1
    property int editColumn: -1

    readonly property alias mainView: mainView
    readonly property alias frozenView: frozenView

    activeFocusOnTab: true
    clip: true

    ResultProxyModel {
        id: proxyModel
        tableModel: grid.model
        onModelReset: grid.startFresh()
        onColumnsChanged: grid.updateGeometry()
        onLayoutChanged: {
            grid.cancelEdit()
            grid.clampSelection()
        }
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

    function updateGeometry() {
        const n = proxy.columns, f = proxy.frozenColumnCount
        const xs = [], ws = []
        let fx = 0, sx = 0
        for (let c = 0; c < n; ++c) {
            const w = proxy.isColumnHidden(c) ? 0 : proxy.columnWidth(c)
            ws.push(w)
            if (c < f) {
                xs.push(fx)
                fx += w
            } else {
                xs.push(sx)
                sx += w
            }
        }
        colX = xs
        colW = ws
        frozenWidth = fx
        scrollingWidth = sx
        frozenView.forceLayout()
        mainView.forceLayout()
    }

    function fittedWidth(c) {
        const title = String(proxy.headerData(c, Qt.Horizontal) ?? "")
        const titleWidth = headerMetrics.advanceWidth(title) + 10 + 34 + 20   // margins, menu glyph, sort glyph
        const cells = proxy.sampledTextWidth(c, cellMetrics.font) + 20
        return Math.max(minColumnWidth, Math.ceil(Math.max(titleWidth, cells)))
    }

    function fitColumn(c) {
        if (c >= 0 && c < proxy.columns)
            proxy.setColumnWidth(c, Math.min(maxWidth, fittedWidth(c)))
    }

    function setWidth(c, w) {
        proxy.setColumnWidth(c, Math.round(Math.max(minColumnWidth, Math.min(maxWidth, w))))
    }

    function moveColumn(from, to) {
        finishEdit()
        proxy.moveColumn(from, to)
    }

    function setFrozen(c, frozen) {
        finishEdit()
        proxy.setColumnFrozen(c, frozen)
    }

    function hideColumn(c) {
        finishEdit()
        if (proxy.setColumnHidden(c, true) && currentColumn === c)
            setCurrent(currentRow, nextVisibleColumn(c, 1) >= 0 ? nextVisibleColumn(c, 1) : nextVisibleColumn(c, -1), false)
    }

    function cycleSort(c) {
        finishEdit()
        proxy.cycleSort(c)
    }

    function openColumnMenu(c, item, x, y) {
        finishEdit()
        columnMenu.open(c, item, x, y)
    }

    function openFilter(c) {
        const frozen = proxy.isColumnFrozen(c)
        const header = frozen ? frozenHeader : mainHeader
        columnMenu.openFilter(c, header, colX[c] - header.offsetX, header.height)
    }

    // A new result: everything the user did to the previous one goes.
    function startFresh() {
        columnMenu.close()
        cancelEdit()
        ranges = []
        currentRow = currentColumn = anchorRow = anchorColumn = -1
        ++selectionRevision
        for (let c = 0; c < proxy.columns; ++c)
            proxy.setColumnWidth(c, Math.min(maxFittedWidth, fittedWidth(c)))
        updateGeometry()
        mainView.contentX = 0
        mainView.contentY = 0
    }

    // ------------------------------------------------------------------------------------
    // Selection

    function isSelected(row, column) {
        for (let i = 0; i < ranges.length; ++i) {
            const g = ranges[i]
            if (row >= g.t && row <= g.b && column >= g.l && column <= g.r)
                return true
        }
        return false
    }

    function rangeOf(r1, c1, r2, c2) {
        return {l: Math.min(c1, c2), t: Math.min(r1, r2), r: Math.max(c1, c2), b: Math.max(r1, r2)}
    }

    // The selection as rects in cells (x = column, y = row), as the copy wants it.
    function selectedRects() {
        return ranges.map(g => Qt.rect(g.l, g.t, g.r - g.l + 1, g.b - g.t + 1))
    }

    function isVisibleColumn(c) {
        return c >= 0 && c < proxy.columns && colW[c] > 0
    }

    function nextVisibleColumn(c, step) {
        for (let k = c + step; k >= 0 && k < proxy.columns; k += step)
            if (isVisibleColumn(k))
                return k
        return -1
    }

    function firstVisibleColumn() {
        return nextVisibleColumn(-1, 1)
    }

    function lastVisibleColumn() {
        return nextVisibleColumn(proxy.columns, -1)
    }

    // Makes (row, column) current. `extend` stretches the last range from the anchor;
    // `add` starts another range beside the ones there are.
    function setCurrent(row, column, extend, add) {
        if (proxy.rows === 0 || column < 0)
            return
        row = Math.max(0, Math.min(proxy.rows - 1, row))
        column = Math.max(0, Math.min(proxy.columns - 1, column))
        currentRow = row
        currentColumn = column
        if (extend && anchorRow >= 0) {
            const next = ranges.slice(0, Math.max(0, ranges.length - 1))
            next.push(rangeOf(anchorRow, anchorColumn, row, column))
            ranges = next
        } else {
            anchorRow = row
            anchorColumn = column
            const cell = rangeOf(row, column, row, column)
            ranges = add ? ranges.concat([cell]) : [cell]
        }
        ++selectionRevision
        ensureVisible(row, column)
    }

    function selectAll() {
        if (proxy.rows === 0 || proxy.columns === 0)
            return
        ranges = [rangeOf(0, 0, proxy.rows - 1, proxy.columns - 1)]
        if (currentRow < 0)
            setCurrent(0, firstVisibleColumn(), false)
        ranges = [rangeOf(0, 0, proxy.rows - 1, proxy.columns - 1)]
        ++selectionRevision
    }

    // Ctrl+Space: the columns of the current range from top to bottom; Shift+Space: its rows.
    function selectWhole(columns) {
        if (ranges.length === 0)
            return
        const g = ranges[ranges.length - 1]
        const whole = columns ? rangeOf(0, g.l, proxy.rows - 1, g.r) : rangeOf(g.t, 0, g.b, proxy.columns - 1)
        ranges = ranges.slice(0, ranges.length - 1).concat([whole])
        ++selectionRevision
    }

    function clampSelection() {
        if (proxy.rows === 0) {
            ranges = []
            currentRow = currentColumn = anchorRow = anchorColumn = -1
        } else {
            const last = proxy.rows - 1
            ranges = ranges.filter(g => g.t <= last).map(g => rangeOf(g.t, g.l, Math.min(g.b, last), g.r))
            if (currentRow > last)
                currentRow = last
            if (anchorRow > last)
                anchorRow = last
        }
        ++selectionRevision
    }

    function copy() {
        return proxy.copySelection(selectedRects())
    }

    // ------------------------------------------------------------------------------------
    // Scrolling and hit testing

    readonly property real viewportHeight: mainView.height - (hbar.visible ? hbar.height : 0)
    readonly property int pageRows: Math.max(1, Math.floor(viewportHeight / rowHeight) - 1)

    function ensureVisible(row, column) {
        const top = row * rowHeight
        if (top < mainView.contentY)
            mainView.contentY = top
        else if (top + rowHeight > mainView.contentY + viewportHeight)
            mainView.contentY = top + rowHeight - viewportHeight
        if (column >= proxy.frozenColumnCount && column < colX.length) {
            const x = colX[column], w = colW[column]
            const viewport = mainView.width - (vbar.visible ? vbar.width : 0)
            if (x < mainView.contentX || w > viewport)
                mainView.contentX = x
            else if (x + w > mainView.contentX + viewport)
                mainView.contentX = x + w - viewport
        }
    }

    // The cell under a point of the body, as {row, column}; column -1 past the last column.
    function cellAt(x, y) {
        const row = Math.floor((y + mainView.contentY) / rowHeight)
        const frozen = x < frozenWidth
        const cx = frozen ? x : x - frozenWidth + mainView.contentX
        let column = -1
        for (let c = frozen ? 0 : proxy.frozenColumnCount; c < (frozen ? proxy.frozenColumnCount : proxy.columns); ++c) {
            if (colW[c] > 0 && cx >= colX[c] && cx < colX[c] + colW[c]) {
                column = c
                break
            }
        }
        if (column < 0 && !frozen && cx >= 0)
            column = lastVisibleColumn()
        return {row: Math.max(0, Math.min(proxy.rows - 1, row)), column: column}
    }

    // Where a cell is drawn, in body coordinates.
    function cellRect(row, column) {
        const frozen = proxy.isColumnFrozen(column)
        const x = frozen ? colX[column] : frozenWidth + colX[column] - mainView.contentX
        return Qt.rect(x, row * rowHeight - mainView.contentY, colW[column], rowHeight)
    }

    // ------------------------------------------------------------------------------------
    // Editing

    function edit(row, column, initialText) {
        if (row < 0 || row >= proxy.rows || !isVisibleColumn(column))
            return
        setCurrent(row, column, false)
        editRow = row
        editColumn = column
        const current = proxy.data(proxy.index(row, column), Qt.EditRole)
        editor.text = initialText !== undefined ? initialText : String(current ?? "")
        editor.visible = true
        editor.forceActiveFocus()
        if (initialText === undefined)
            editor.selectAll()
    }

    function commitEdit() {
        if (!editor.visible)
            return
        const row = editRow, column = editColumn, text = editor.text
        closeEditor()
        if (row >= 0 && row < proxy.rows)
            proxy.setData(proxy.index(row, column), text, Qt.EditRole)
    }

    function cancelEdit() {
        if (editor.visible)
            closeEditor()
    }

    // The grid is a focus scope: unless the editor gives up its focus, focusing the grid
    // would hand the keys straight back to the hidden editor.
    function closeEditor() {
        editor.visible = false
        editor.focus = false
        editRow = editColumn = -1
        grid.forceActiveFocus()
    }

    // Leaving the editor by any other way than Escape keeps what was typed.
    function finishEdit() {
        commitEdit()
    }

    // ------------------------------------------------------------------------------------
    // Keyboard

    Keys.onPressed: event => {
        // Keys the editor leaves alone must not move the selection under it.
        if (editing)
            return
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        const shift = (event.modifiers & Qt.ShiftModifier) !== 0
        if (proxy.rows === 0 || proxy.columns === 0)
            return
        const row = currentRow < 0 ? 0 : currentRow
        const column = currentColumn < 0 ? firstVisibleColumn() : currentColumn
        const move = (r, c) => {
            setCurrent(r, c, shift)
            event.accepted = true
        }
        if (ctrl && event.key === Qt.Key_A) {
            selectAll()
            event.accepted = true
        } else if (ctrl && event.key === Qt.Key_C) {
            copy()
            event.accepted = true
        } else if (ctrl && event.key === Qt.Key_Space) {
            selectWhole(true)
            event.accepted = true
        } else if (shift && event.key === Qt.Key_Space) {
            selectWhole(false)
            event.accepted = true
        } else if (event.key === Qt.Key_Up) {
            move(ctrl ? 0 : row - 1, column)
        } else if (event.key === Qt.Key_Down) {
            move(ctrl ? proxy.rows - 1 : row + 1, column)
        } else if (event.key === Qt.Key_Left) {
            const c = ctrl ? firstVisibleColumn() : nextVisibleColumn(column, -1)
            move(row, c >= 0 ? c : column)
        } else if (event.key === Qt.Key_Right) {
            const c = ctrl ? lastVisibleColumn() : nextVisibleColumn(column, 1)
            move(row, c >= 0 ? c : column)
        } else if (event.key === Qt.Key_Home) {
            move(ctrl ? 0 : row, firstVisibleColumn())
        } else if (event.key === Qt.Key_End) {
            move(ctrl ? proxy.rows - 1 : row, lastVisibleColumn())
        } else if (event.key === Qt.Key_PageUp) {
            mainView.contentY = Math.max(0, mainView.contentY - pageRows * rowHeight)
            move(row - pageRows, column)
        } else if (event.key === Qt.Key_PageDown) {
            mainView.contentY = Math.max(0, Math.min(mainView.contentHeight - viewportHeight,
                                                     mainView.contentY + pageRows * rowHeight))
            move(row + pageRows, column)
        } else if (event.key === Qt.Key_F2 || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            edit(row, column)
            event.accepted = true
        } else if (event.key === Qt.Key_Escape && ranges.length > 1) {
            setCurrent(row, column, false)
            event.accepted = true
        }
    }

    // ------------------------------------------------------------------------------------
    // Looks

    Rectangle {
        anchors.fill: parent
        color: Theme.surfaceContainerLowest
    }

    // Kept to a rectangle and a text: a frame that scrolls in new rows binds dozens of
    // these, and column lines and striping are drawn once for the whole body instead.
    component GridCell: Rectangle {
        id: cell
        required property int row
        required property int column
        required property string display
        readonly property bool selected: grid.selectionRevision >= 0 && grid.isSelected(row, column)

        implicitHeight: grid.rowHeight
        color: selected ? Theme.primaryContainer : row % 2 ? Theme.surfaceContainerLow : "transparent"

        Text {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            verticalAlignment: Text.AlignVCenter
            text: cell.display
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
            font: sampleCell.font
            color: cell.selected ? Theme.primaryContainerText : Theme.surfaceText
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The active filters, each removable, and how many rows they leave.
        Rectangle {
            objectName: "filterBar"
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? 40 : 0
            visible: grid.proxy.activeFilters.length > 0
            color: Theme.surfaceContainer

            Flickable {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                contentWidth: chips.implicitWidth
                clip: true
                flickableDirection: Flickable.HorizontalFlick

                Row {
                    id: chips
                    height: parent.height
                    spacing: 8

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Icons.filterList
                        font.family: Theme.iconFontFamily
                        font.pixelSize: 18
                        color: Theme.surfaceVariantText
                    }
                    Repeater {
                        model: grid.proxy.activeFilters
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "filterChip"
                            anchors.verticalCenter: parent.verticalCenter
                            height: 28
                            width: chipRow.implicitWidth + 20
                            radius: 8
                            color: Theme.secondaryContainer
                            border.color: Theme.outlineVariant

                            Row {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: 6
                                Label {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: (modelData.title.length ? modelData.title : "(untitled)") + " contains “" + modelData.text + "”"
                                    color: Theme.secondaryContainerText
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: Icons.close
                                    font.family: Theme.iconFontFamily
                                    font.pixelSize: 16
                                    color: Theme.secondaryContainerText
                                    TapHandler {
                                        onTapped: grid.proxy.setFilter(modelData.column, "")
                                    }
                                }
                            }
                            TapHandler {
                                onTapped: grid.openFilter(modelData.column)
                            }
                        }
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: "rowCountLabel"
                        text: grid.proxy.rows.toLocaleString(Qt.locale("C"), "f", 0) + " of "
                              + grid.proxy.sourceRows.toLocaleString(Qt.locale("C"), "f", 0) + " rows"
                        color: Theme.surfaceVariantText
                    }
                    Button {
                        objectName: "clearFilters"
                        anchors.verticalCenter: parent.verticalCenter
                        flat: true
                        text: "Clear filters"
                        onClicked: grid.proxy.clearFilters()
                    }
                }
            }
        }

        Item {
            id: headers
            Layout.fillWidth: true
            Layout.preferredHeight: grid.headerHeight

            GridHeader {
                id: frozenHeader
                objectName: "frozenHeader"
                grid: grid
                proxy: grid.proxy
                frozenBlock: true
                width: grid.frozenWidth
                height: parent.height
                visible: grid.frozenWidth > 0
            }
            GridHeader {
                id: mainHeader
                objectName: "mainHeader"
                grid: grid
                proxy: grid.proxy
                x: grid.frozenWidth
                width: parent.width - grid.frozenWidth
                height: parent.height
                offsetX: mainView.contentX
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
                height: parent.height
                visible: grid.frozenWidth > 0
                model: grid.proxy
                syncView: mainView
                syncDirection: Qt.Vertical
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                pointerNavigationEnabled: false
                keyNavigationEnabled: false
                columnWidthProvider: c => c < grid.proxy.frozenColumnCount ? (grid.colW[c] ?? 0) : 0
                rowHeightProvider: () => grid.rowHeight
                delegate: GridCell {}
            }

            Rectangle {
                visible: grid.frozenWidth > 0
                x: grid.frozenWidth - 1
                width: 2
                height: parent.height
                color: Theme.outline
                z: 2
            }

            TableView {
                id: mainView
                objectName: "mainView"
                x: grid.frozenWidth
                width: parent.width - grid.frozenWidth
                height: parent.height
                model: grid.proxy
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                pointerNavigationEnabled: false
                keyNavigationEnabled: false
                columnWidthProvider: c => c < grid.proxy.frozenColumnCount ? 0 : (grid.colW[c] ?? 0)
                rowHeightProvider: () => grid.rowHeight
                delegate: GridCell {}

                ScrollBar.vertical: ScrollBar {
                    id: vbar
                    policy: ScrollBar.AsNeeded
                }
                ScrollBar.horizontal: ScrollBar {
                    id: hbar
                    policy: ScrollBar.AsNeeded
                }
            }

            // One line at the right edge of every shown column, over both blocks.
            Repeater {
                model: grid.proxy.columns
                delegate: Rectangle {
                    required property int index
                    readonly property bool frozen: index < grid.proxy.frozenColumnCount
                    x: (frozen ? 0 : grid.frozenWidth - mainView.contentX) + (grid.colX[index] ?? 0) + (grid.colW[index] ?? 0) - 1
                    width: 1
                    height: Math.min(body.height, grid.proxy.rows * grid.rowHeight - mainView.contentY)
                    visible: (grid.colW[index] ?? 0) > 0 && (frozen || x >= grid.frozenWidth)
                    color: Theme.outlineVariant
                    opacity: 0.6
                }
            }

            Rectangle {
                objectName: "currentCellFrame"
                readonly property rect area: grid.currentRow >= 0 && grid.isVisibleColumn(grid.currentColumn)
                                              ? grid.cellRect(grid.currentRow, grid.currentColumn) : Qt.rect(0, 0, 0, 0)
                visible: area.width > 0 && !grid.editing
                         && (grid.proxy.isColumnFrozen(grid.currentColumn) || area.x + area.width > grid.frozenWidth)
                x: area.x
                y: area.y
                width: area.width
                height: area.height
                color: "transparent"
                border.width: 2
                border.color: Theme.primary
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

                function select(x, y, extend, add) {
                    const cell = grid.cellAt(x, y)
                    if (cell.column >= 0)
                        grid.setCurrent(cell.row, cell.column, extend, add)
                }

                onPressed: mouse => {
                    grid.finishEdit()
                    grid.forceActiveFocus()
                    if (grid.proxy.rows === 0)
                        return
                    select(mouse.x, mouse.y, (mouse.modifiers & Qt.ShiftModifier) !== 0,
                           (mouse.modifiers & Qt.ControlModifier) !== 0)
                    lastPos = Qt.point(mouse.x, mouse.y)
                }
                onPositionChanged: mouse => {
                    lastPos = Qt.point(mouse.x, mouse.y)
                    if (pressed && grid.proxy.rows > 0)
                        select(mouse.x, mouse.y, true, false)
                }
                onDoubleClicked: mouse => {
                    const cell = grid.cellAt(mouse.x, mouse.y)
                    if (cell.column >= 0 && grid.proxy.rows > 0)
                        grid.edit(cell.row, cell.column)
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

            TextField {
                id: editor
                objectName: "cellEditor"
                visible: false
                readonly property rect area: grid.editRow >= 0 && grid.editColumn >= 0 && visible
                                              ? grid.cellRect(grid.editRow, grid.editColumn) : Qt.rect(0, 0, 0, 0)
                x: area.x
                y: area.y
                width: Math.max(area.width, 80)
                height: grid.rowHeight
                topPadding: 0
                bottomPadding: 0
                leftPadding: 9
                rightPadding: 9
                topInset: 0
                bottomInset: 0
                verticalAlignment: TextInput.AlignVCenter
                font: sampleCell.font
                selectByMouse: true
                color: Theme.surfaceText
                background: Rectangle {
                    color: Theme.surfaceContainerHighest
                    border.width: 2
                    border.color: Theme.primary
                }
                Keys.onReturnPressed: grid.commitEdit()
                Keys.onEnterPressed: grid.commitEdit()
                Keys.onEscapePressed: grid.cancelEdit()
                Keys.onTabPressed: grid.commitEdit()
                onActiveFocusChanged: if (!activeFocus && visible) grid.commitEdit()
            }
        }
    }

    GridColumnMenu {
        id: columnMenu
        grid: grid
        proxy: grid.proxy
    }
}
