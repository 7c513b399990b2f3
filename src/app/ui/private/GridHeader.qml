pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import Tabulo

// The column titles of one block of the grid (the frozen columns, or the scrolling ones),
// drawn from the column model. The header changes nothing itself: it says what the user
// asked for (sort, resize, move, fit, open a menu) and the grid decides. One MouseArea
// covers the whole block: header cells are plain visuals, so a resize or a move survives
// the cells being laid out again under the pointer.
Item {
    id: header

    required property ResultColumnModel columns
    property bool frozenBlock: false
    // The rows are still being sorted (or filtered) on a worker: the new arrow shows dimmed.
    property bool busy: false
    property real offsetX: 0            // how far the block is scrolled sideways

    readonly property int edgeGrip: 5
    readonly property int menuZone: 28

    // Where a drag that moves a column would drop it, or -1.
    property int dropColumn: -1
    property int dragColumn: -1
    property real dragX: 0

    signal touched                       // any press: the grid takes the focus back
    signal sortClicked(int column)
    signal menuRequested(int column, real x, real y)
    signal resized(int column, real width)
    signal moved(int from, int to)
    signal fitRequested(int column)

    clip: true

    Rectangle {
        anchors.fill: parent
        color: Theme.surfaceContainerHigh
    }

    // Titles only for the columns in view and a width of the block on either side: a table
    // of a thousand columns draws a dozen.
    Repeater {
        model: ColumnRangeModel {
            sourceModel: header.columns
            frozenBlock: header.frozenBlock
            from: header.offsetX - header.width
            to: header.offsetX + 2 * header.width
        }

        delegate: Item {
            id: cell
            required property int column
            required property string title
            required property real columnX
            required property real columnWidth
            required property bool frozen
            required property int sortState
            required property string filterText

            objectName: "headerCell" + column
            x: columnX - header.offsetX
            width: columnWidth
            height: header.height
            visible: frozen === header.frozenBlock && width > 0

            Rectangle {
                anchors.fill: parent
                color: Theme.primary
                opacity: header.dragColumn === cell.column ? 0.12 : 0
            }

            Row {
                id: titleRow
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.right: menuGlyph.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                clip: true

                Label {
                    objectName: "headerTitle"
                    text: cell.title
                    // Titles come from the command's output: never markup.
                    textFormat: Text.PlainText
                    font.weight: Font.DemiBold
                    color: Theme.surfaceText
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, titleRow.width - (sortGlyph.visible ? sortGlyph.width + 4 : 0)
                                    - (filterGlyph.visible ? filterGlyph.width + 4 : 0))
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: sortGlyph
                    objectName: "sortGlyph"
                    visible: cell.sortState !== 0
                    text: cell.sortState === 2 ? Icons.arrowDownward : Icons.arrowUpward
                    opacity: header.busy ? 0.38 : 1
                    font.family: Theme.iconFontFamily
                    font.pixelSize: 16
                    color: Theme.primary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: filterGlyph
                    visible: cell.filterText.length > 0
                    text: Icons.filterList
                    font.family: Theme.iconFontFamily
                    font.pixelSize: 16
                    color: Theme.primary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            Text {
                id: menuGlyph
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: header.frozenBlock ? Icons.pushPin : Icons.moreVert
                font.family: Theme.iconFontFamily
                font.pixelSize: 18
                color: Theme.surfaceVariantText
                opacity: mouse.containsMouse && mouse.hoverColumn === cell.column || header.frozenBlock ? 1 : 0.45
            }

            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.outlineVariant
            }

            Rectangle {
                objectName: "dropMarker"
                visible: header.dropColumn === cell.column && header.dragColumn !== cell.column
                width: 3
                height: parent.height
                x: header.dropColumn > header.dragColumn ? parent.width - width : 0
                color: Theme.primary
            }
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.outline
    }

    // The title of the column being moved, following the pointer.
    Rectangle {
        visible: header.dragColumn >= 0 && header.dropColumn >= 0
        x: header.dragX - width / 2
        width: Math.min(200, header.dragColumn >= 0 ? header.columns.shownWidth(header.dragColumn) : 100)
        height: header.height
        color: Theme.primaryContainer
        opacity: 0.9
        radius: 4
        Label {
            anchors.centerIn: parent
            width: parent.width - 12
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            text: header.dragColumn >= 0 ? header.columns.title(header.dragColumn) : ""
            textFormat: Text.PlainText
            color: Theme.primaryContainerText
            font.weight: Font.DemiBold
        }
    }

    // Column under x (in header coordinates), or -1.
    function columnAt(x: real): int {
        return columns.columnAt(x + offsetX, frozenBlock)
    }

    // The first and last column of this block, for a drop past either end.
    function blockEnd(last: bool): int {
        return frozenBlock ? (last ? columns.frozenCount - 1 : 0) : (last ? columns.count - 1 : columns.frozenCount)
    }

    // Column of this block whose right edge is within reach of x, or -1.
    function edgeAt(x: real): int {
        for (let c = columns.count - 1; c >= 0; --c) {
            const w = columns.shownWidth(c)
            if (w > 0 && columns.isFrozen(c) === frozenBlock
                    && Math.abs(x - (columns.columnX(c) - offsetX + w)) <= edgeGrip)
                return c
        }
        return -1
    }

    function menuX(c: int): real {
        return columns.columnX(c) - offsetX + columns.shownWidth(c) - menuZone
    }

    function inMenuZone(c: int, x: real): bool {
        return c >= 0 && x >= menuX(c)
    }

    MouseArea {
        id: mouse
        objectName: "headerMouse"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: true

        property int hoverColumn: -1
        property int resizeColumn: -1
        property real resizeStartX: 0
        property real resizeStartWidth: 0
        property int pressColumn: -1
        property real pressX: 0
        property bool suppressClick: false

        cursorShape: resizeColumn >= 0 || header.edgeAt(mouseX) >= 0 ? Qt.SplitHCursor
                     : header.dragColumn >= 0 ? Qt.ClosedHandCursor : Qt.ArrowCursor

        onPressed: mouse => {
            header.touched()
            pressColumn = -1
            if (mouse.button === Qt.RightButton) {
                const c = header.columnAt(mouse.x)
                if (c >= 0)
                    header.menuRequested(c, mouse.x, header.height)
                return
            }
            const edge = header.edgeAt(mouse.x)
            if (edge >= 0) {
                resizeColumn = edge
                resizeStartX = mouse.x
                resizeStartWidth = header.columns.shownWidth(edge)
                return
            }
            pressColumn = header.columnAt(mouse.x)
            pressX = mouse.x
        }
        onPositionChanged: mouse => {
            hoverColumn = header.columnAt(mouse.x)
            if (!pressed)
                return
            if (resizeColumn >= 0) {
                header.resized(resizeColumn, resizeStartWidth + mouse.x - resizeStartX)
                return
            }
            if (pressColumn < 0)
                return
            if (header.dragColumn < 0 && Math.abs(mouse.x - pressX) >= 8 && !header.inMenuZone(pressColumn, pressX))
                header.dragColumn = pressColumn
            if (header.dragColumn >= 0) {
                header.dragX = mouse.x
                let target = header.columnAt(mouse.x)
                if (target < 0)
                    target = header.blockEnd(mouse.x >= 0)
                header.dropColumn = target
            }
        }
        onReleased: {
            suppressClick = resizeColumn >= 0 || header.dragColumn >= 0
            if (resizeColumn >= 0) {
                resizeColumn = -1
                return
            }
            if (header.dragColumn >= 0) {
                const from = header.dragColumn, to = header.dropColumn
                header.dragColumn = -1
                header.dropColumn = -1
                if (to >= 0 && to !== from)
                    header.moved(from, to)
            }
        }
        // Only a click sorts: the second click of a double-click does not sort again.
        onClicked: mouse => {
            const c = pressColumn
            pressColumn = -1
            if (suppressClick || mouse.button !== Qt.LeftButton || c < 0 || header.columnAt(mouse.x) !== c)
                return
            if (header.inMenuZone(c, mouse.x))
                header.menuRequested(c, header.menuX(c), header.height)
            else
                header.sortClicked(c)
        }
        onCanceled: {
            resizeColumn = -1
            pressColumn = -1
            header.dragColumn = -1
            header.dropColumn = -1
        }
        onDoubleClicked: mouse => {
            const edge = header.edgeAt(mouse.x)
            if (edge >= 0)
                header.fitRequested(edge)
        }
        onExited: hoverColumn = -1
    }
}
