import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The menu of one column of the grid, and the text filter it opens.
Item {
    id: root

    required property Item grid
    required property ResultProxyModel proxy
    property int column: -1

    readonly property int revision: proxy.columnRevision
    readonly property string title: column >= 0 && revision >= 0 ? String(proxy.headerData(column, Qt.Horizontal) ?? "") : ""
    readonly property bool menuOpen: menu.opened
    readonly property bool filterOpen: filterPopup.opened

    function open(column, item, x, y) {
        root.column = column
        menu.parent = item
        menu.x = Math.max(0, Math.min(x, item.width - menu.width))
        menu.y = y
        menu.open()
    }

    function openFilter(column, item, x, y) {
        root.column = column
        filterPopup.parent = item
        filterPopup.x = Math.max(0, Math.min(x, item.width - filterPopup.width))
        filterPopup.y = y
        filterField.text = proxy.filterText(column)
        filterPopup.open()
    }

    function close() {
        menu.close()
        filterPopup.close()
    }

    component GlyphItem: MenuItem {
        property string glyph: ""
        objectName: "menu:" + text
        icon.width: 0
        leftPadding: 44
        Text {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: parent.glyph
            font.family: Theme.iconFontFamily
            font.pixelSize: 18
            color: parent.enabled ? Theme.surfaceVariantText : Theme.outline
        }
    }

    Menu {
        id: menu
        objectName: "columnMenu"
        width: 230

        GlyphItem {
            text: "Sort ascending"
            glyph: Icons.arrowUpward
            onTriggered: root.proxy.sort(root.column, Qt.AscendingOrder)
        }
        GlyphItem {
            text: "Sort descending"
            glyph: Icons.arrowDownward
            onTriggered: root.proxy.sort(root.column, Qt.DescendingOrder)
        }
        GlyphItem {
            text: "Clear sort"
            glyph: Icons.clear
            enabled: root.proxy.sortColumn === root.column
            onTriggered: root.proxy.clearSort()
        }
        MenuSeparator {}
        GlyphItem {
            text: "Filter…"
            glyph: Icons.filterList
            onTriggered: root.grid.openFilter(root.column)
        }
        GlyphItem {
            text: "Clear filter"
            glyph: Icons.close
            enabled: root.proxy.activeFilters.some(f => f.column === root.column)
            onTriggered: root.proxy.setFilter(root.column, "")
        }
        MenuSeparator {}
        GlyphItem {
            text: root.column >= 0 && root.revision >= 0 && root.proxy.isColumnFrozen(root.column) ? "Unfreeze column"
                                                                                                     : "Freeze column"
            glyph: Icons.pushPin
            onTriggered: root.grid.setFrozen(root.column, !root.proxy.isColumnFrozen(root.column))
        }
        GlyphItem {
            text: "Fit width"
            glyph: Icons.viewColumn
            onTriggered: root.grid.fitColumn(root.column)
        }
        GlyphItem {
            text: "Hide column"
            glyph: Icons.visibilityOff
            enabled: root.revision >= 0 && root.proxy.columns - root.proxy.hiddenColumnCount > 1
            onTriggered: root.grid.hideColumn(root.column)
        }
        GlyphItem {
            text: "Show all columns"
            glyph: Icons.visibility
            enabled: root.revision >= 0 && root.proxy.hiddenColumnCount > 0
            onTriggered: root.proxy.showAllColumns()
        }
    }

    Popup {
        id: filterPopup
        objectName: "filterPopup"
        width: 280
        padding: 12
        focus: true
        onClosed: root.grid.forceActiveFocus()

        // Typing filters at once; the short pause only spares work while keys repeat.
        Timer {
            id: applyTimer
            interval: 120
            onTriggered: root.proxy.setFilter(root.column, filterField.text)
        }

        contentItem: ColumnLayout {
            spacing: 8
            Label {
                text: root.title.length > 0 ? "Show rows whose " + root.title + " contains" : "Show rows whose cell contains"
                color: Theme.surfaceVariantText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: filterField
                    objectName: "filterField"
                    Layout.fillWidth: true
                    placeholderText: "Text"
                    selectByMouse: true
                    focus: true
                    onTextEdited: applyTimer.restart()
                    Keys.onReturnPressed: filterPopup.close()
                    Keys.onEnterPressed: filterPopup.close()
                }
                IconToolButton {
                    glyph: Icons.close
                    tip: "Clear filter"
                    enabled: filterField.text.length > 0
                    onClicked: {
                        filterField.text = ""
                        applyTimer.stop()
                        root.proxy.setFilter(root.column, "")
                    }
                }
            }
        }
        onAboutToHide: {
            if (applyTimer.running) {
                applyTimer.stop()
                root.proxy.setFilter(root.column, filterField.text)
            }
        }
    }
}
