pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Dialogs
import Tabulo

// Saving the grid's current view to a file, or copying it, in one of the export formats.
// The platform's save dialog picks the file; the export itself runs off the GUI thread and
// says in a notice what it did.
Item {
    id: root

    required property ResultProxyModel proxy
    required property ResultColumnModel columns

    readonly property bool menuOpen: menu.opened
    readonly property bool busy: exporter.busy

    function open(item: Item, x: real, y: real) {
        menu.parent = item
        menu.x = Math.max(0, Math.min(x, item.width - menu.width))
        menu.y = y
        menu.open()
    }

    function close() {
        menu.close()
    }

    function choose(format: int, toClipboard: bool) {
        if (toClipboard) {
            exporter.copyAs(format)
        } else {
            dialog.format = format
            dialog.open()
        }
    }

    GridExport {
        id: exporter
        proxy: root.proxy
        columns: root.columns
        onFinished: (ok, message) => Notices.show(message)
    }

    FileDialog {
        id: dialog
        property int format: GridExport.Csv
        objectName: "exportDialog"
        title: "Export as " + exporter.formatName(dialog.format)
        fileMode: FileDialog.SaveFile
        defaultSuffix: exporter.suffix(dialog.format)
        nameFilters: [exporter.formatName(dialog.format) + " (*." + exporter.suffix(dialog.format) + ")",
            "All files (*)"]
        onAccepted: exporter.saveTo(dialog.selectedFile, dialog.format)
    }

    // "Save as CSV…", "Copy as CSV": `label` is the format's name.
    component FormatItem: MenuItem {
        id: formatItem
        required property int format
        required property string label
        property bool toClipboard: false
        objectName: "menu:" + (toClipboard ? "Copy as " : "Save as ") + label
        text: (formatItem.toClipboard ? "Copy as " : "Save as ") + formatItem.label + (formatItem.toClipboard ? "" : "…")
    }

    Menu {
        id: menu
        objectName: "exportMenu"
        width: 230

        FormatItem {
            format: GridExport.Csv
            label: exporter.formatName(GridExport.Csv)
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Tsv
            label: exporter.formatName(GridExport.Tsv)
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Json
            label: exporter.formatName(GridExport.Json)
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Markdown
            label: exporter.formatName(GridExport.Markdown)
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        MenuSeparator {}
        FormatItem {
            format: GridExport.Csv
            label: exporter.formatName(GridExport.Csv)
            toClipboard: true
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Tsv
            label: exporter.formatName(GridExport.Tsv)
            toClipboard: true
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Json
            label: exporter.formatName(GridExport.Json)
            toClipboard: true
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Markdown
            label: exporter.formatName(GridExport.Markdown)
            toClipboard: true
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
    }
}
