pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The menu of one column of the grid, and the text filter it opens. Sorting, filtering and
// showing columns go straight to the models; what needs the grid (it has an edit to finish,
// a current cell to move or fonts to measure with) is asked for with a signal.
Item {
    id: root

    required property ResultProxyModel proxy
    required property ResultColumnModel columns
    property int column: -1
    // Taken when the menu opens: a column's title only changes with a new result, which
    // closes the menu.
    property string title: ""

    // What a numeric column shows in a watch: its value or how it moved between ticks.
    readonly property DeltaColumns deltas: proxy.tableModel ? proxy.tableModel.deltas : null
    readonly property bool numeric: root.column >= 0 && root.deltas !== null && root.deltas.available
                                    && root.deltas.isNumericColumn(root.proxy, root.column)

    readonly property bool menuOpen: menu.opened
    readonly property bool filterOpen: filterPopup.opened

    signal filterRequested(int column)
    signal freezeRequested(int column, bool frozen)
    signal fitRequested(int column)
    signal hideRequested(int column)
    signal exportRequested
    signal closed

    function open(column: int, item: Item, x: real, y: real) {
        root.column = column
        root.title = columns.title(column)
        menu.parent = item
        menu.x = Math.max(0, Math.min(x, item.width - menu.width))
        menu.y = y
        menu.open()
    }

    function openFilter(column: int, item: Item, x: real, y: real) {
        root.column = column
        root.title = columns.title(column)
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
        id: glyphItem
        property string glyph: ""
        objectName: "menu:" + text
        icon.width: 0
        leftPadding: 44
        Text {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: glyphItem.glyph
            font.family: Theme.iconFontFamily
            font.pixelSize: 18
            color: glyphItem.enabled ? Theme.surfaceVariantText : Theme.outline
        }
    }

    // Shown for numeric columns of a watch only; a hidden item takes no room.
    component DeltaItem: GlyphItem {
        required property int view
        visible: root.numeric
        height: visible ? implicitHeight : 0
        glyph: root.menuOpen && root.deltas && root.deltas.view(root.title) === view ? Icons.check : ""
        onTriggered: root.deltas.setView(root.title, view)
    }

    Menu {
        id: menu
        objectName: "columnMenu"
        // Wide enough for "Show Δ since previous tick".
        width: 270

        GlyphItem {
            text: qsTr("Sort ascending")
            glyph: Icons.arrowUpward
            onTriggered: root.proxy.sort(root.column, Qt.AscendingOrder)
        }
        GlyphItem {
            text: qsTr("Sort descending")
            glyph: Icons.arrowDownward
            onTriggered: root.proxy.sort(root.column, Qt.DescendingOrder)
        }
        GlyphItem {
            text: qsTr("Clear sort")
            glyph: Icons.clear
            enabled: root.proxy.sortColumn === root.column
            onTriggered: root.proxy.clearSort()
        }
        MenuSeparator {}
        GlyphItem {
            text: qsTr("Filter…")
            glyph: Icons.filterList
            onTriggered: root.filterRequested(root.column)
        }
        GlyphItem {
            text: qsTr("Clear filter")
            glyph: Icons.close
            enabled: root.proxy.activeFilters.length > 0 && root.proxy.filterText(root.column).length > 0
            onTriggered: root.proxy.setFilter(root.column, "")
        }
        MenuSeparator {}
        GlyphItem {
            // Frozen columns lead the order, so the count alone says whether this one is.
            readonly property bool frozen: root.column >= 0 && root.column < root.columns.frozenCount
            text: frozen ? qsTr("Unfreeze column") : qsTr("Freeze column")
            glyph: Icons.pushPin
            onTriggered: root.freezeRequested(root.column, !frozen)
        }
        GlyphItem {
            text: qsTr("Fit width")
            glyph: Icons.viewColumn
            onTriggered: root.fitRequested(root.column)
        }
        GlyphItem {
            text: qsTr("Hide column")
            glyph: Icons.visibilityOff
            enabled: root.columns.count - root.columns.hiddenCount > 1
            onTriggered: root.hideRequested(root.column)
        }
        GlyphItem {
            text: qsTr("Show all columns")
            glyph: Icons.visibility
            enabled: root.columns.hiddenCount > 0
            onTriggered: root.columns.showAll()
        }
        MenuSeparator {
            visible: root.numeric
            height: visible ? implicitHeight : 0
        }
        // One choice per numeric column, kept by its title through the watch's refreshes.
        DeltaItem {
            view: DeltaColumns.Value
            text: qsTr("Show value")
        }
        DeltaItem {
            view: DeltaColumns.SincePrevious
            text: qsTr("Show Δ since previous tick")
        }
        DeltaItem {
            view: DeltaColumns.RatePerSecond
            text: qsTr("Show rate per second")
        }
        DeltaItem {
            view: DeltaColumns.SinceFirst
            text: qsTr("Show Δ since first tick")
        }
        MenuSeparator {}
        GlyphItem {
            text: qsTr("Export view…")
            glyph: Icons.save
            onTriggered: root.exportRequested()
        }
    }

    Popup {
        id: filterPopup
        objectName: "filterPopup"
        width: 280
        padding: 12
        focus: true
        onClosed: root.closed()

        // Typing filters at once; the short pause only spares work while keys repeat.
        Timer {
            id: applyTimer
            interval: 120
            onTriggered: root.proxy.setFilter(root.column, filterField.text)
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                objectName: "filterPrompt"
                text: root.title.length > 0 ? qsTr("Show rows whose %1 contains").arg(root.title)
                                             : qsTr("Show rows whose cell contains")
                textFormat: Text.PlainText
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
                    placeholderText: qsTr("Text")
                    selectByMouse: true
                    focus: true
                    onTextEdited: applyTimer.restart()
                    Keys.onReturnPressed: filterPopup.close()
                    Keys.onEnterPressed: filterPopup.close()
                }
                IconToolButton {
                    glyph: Icons.close
                    tip: qsTr("Clear filter")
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
