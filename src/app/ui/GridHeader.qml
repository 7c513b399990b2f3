import QtQuick
import QtQuick.Controls.Material
import Tabulo

// The column titles of one block of the grid (the frozen columns, or the scrolling ones).
// One MouseArea covers the whole block: header cells are plain visuals, so a resize or a
// move survives the cells being laid out again under the pointer.
Item {
    id: header

    required property Item grid
    required property ResultProxyModel proxy
    property bool frozenBlock: false
    property real offsetX: 0            // how far the block is scrolled sideways

    readonly property int firstColumn: frozenBlock ? 0 : proxy.frozenColumnCount
    readonly property int lastColumn: frozenBlock ? proxy.frozenColumnCount - 1 : proxy.columns - 1
    readonly property int edgeGrip: 5
    readonly property int menuZone: 28

    // Where a drag that moves a column would drop it, or -1.
    property int dropColumn: -1
    property int dragColumn: -1
    property real dragX: 0

    clip: true

    Rectangle {
        anchors.fill: parent
        color: Theme.surfaceContainerHigh
    }

    Repeater {
        model: header.proxy.columns

        delegate: Item {
            id: cell
            required property int index
            readonly property int revision: header.proxy.columnRevision
            readonly property bool inBlock: index >= header.firstColumn && index <= header.lastColumn
            readonly property string title: revision >= 0 ? String(header.proxy.headerData(index, Qt.Horizontal) ?? "") : ""
            readonly property int sortState: header.proxy.sortColumn !== index ? 0
                                             : header.proxy.sortOrder === Qt.AscendingOrder ? 1 : 2
            readonly property bool filtered: header.proxy.activeFilters.some(f => f.column === index)

            objectName: "headerCell" + index
            x: (header.grid.colX[index] ?? 0) - header.offsetX
            width: header.grid.colW[index] ?? 0
            height: header.height
            visible: inBlock && width > 0

            Rectangle {
                anchors.fill: parent
                color: Theme.primary
                opacity: header.dragColumn === cell.index ? 0.12 : 0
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
                    text: cell.title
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
                    font.family: Theme.iconFontFamily
                    font.pixelSize: 16
                    color: Theme.primary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: filterGlyph
                    visible: cell.filtered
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
                opacity: mouse.containsMouse && mouse.hoverColumn === cell.index || header.frozenBlock ? 1 : 0.45
            }

            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: Theme.outlineVariant
            }

            Rectangle {
                objectName: "dropMarker"
                visible: header.dropColumn === cell.index && header.dragColumn !== cell.index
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
        width: Math.min(200, header.grid.colW[header.dragColumn] ?? 100)
        height: header.height
        color: Theme.primaryContainer
        opacity: 0.9
        radius: 4
        Label {
            anchors.centerIn: parent
            width: parent.width - 12
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            text: header.dragColumn >= 0 ? String(header.proxy.headerData(header.dragColumn, Qt.Horizontal) ?? "") : ""
            color: Theme.primaryContainerText
            font.weight: Font.DemiBold
        }
    }

    // Column under x (in header coordinates), or -1.
    function columnAt(x) {
        for (let c = firstColumn; c <= lastColumn; ++c) {
            const w = grid.colW[c]
            const left = grid.colX[c] - offsetX
            if (w > 0 && x >= left && x < left + w)
                return c
        }
        return -1
    }

    // Column whose right edge is within reach of x, or -1.
    function edgeAt(x) {
        for (let c = lastColumn; c >= firstColumn; --c) {
            const w = grid.colW[c]
            if (w <= 0)
                continue
            const right = grid.colX[c] - offsetX + w
            if (Math.abs(x - right) <= edgeGrip)
                return c
        }
        return -1
    }

    function inMenuZone(c, x) {
        return c >= 0 && x >= grid.colX[c] - offsetX + grid.colW[c] - menuZone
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
            header.grid.forceActiveFocus()
            header.grid.finishEdit()
            pressColumn = -1
            if (mouse.button === Qt.RightButton) {
                const c = header.columnAt(mouse.x)
                if (c >= 0)
                    header.grid.openColumnMenu(c, header, mouse.x, header.height)
                return
            }
            const edge = header.edgeAt(mouse.x)
            if (edge >= 0) {
                resizeColumn = edge
                resizeStartX = mouse.x
                resizeStartWidth = header.grid.colW[edge]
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
                header.grid.setWidth(resizeColumn, resizeStartWidth + mouse.x - resizeStartX)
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
                    target = mouse.x < 0 ? header.firstColumn : header.lastColumn
                header.dropColumn = target
            }
        }
        onReleased: mouse => {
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
                    header.grid.moveColumn(from, to)
            }
        }
        // Only a click sorts: the second click of a double-click does not sort again.
        onClicked: mouse => {
            const c = pressColumn
            pressColumn = -1
            if (suppressClick || mouse.button !== Qt.LeftButton || c < 0 || header.columnAt(mouse.x) !== c)
                return
            if (header.inMenuZone(c, mouse.x))
                header.grid.openColumnMenu(c, header, header.grid.colX[c] - header.offsetX + header.grid.colW[c] - header.menuZone,
                                           header.height)
            else
                header.grid.cycleSort(c)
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
                header.grid.fitColumn(edge)
        }
        onExited: hoverColumn = -1
    }
}
