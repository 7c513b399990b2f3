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
        title: "Export as " + GridExport.formatName(format)
        fileMode: FileDialog.SaveFile
        defaultSuffix: GridExport.suffix(format)
        nameFilters: [GridExport.formatName(format) + " (*." + GridExport.suffix(format) + ")", "All files (*)"]
        onAccepted: exporter.saveTo(selectedFile, format)
    }

    component FormatItem: MenuItem {
        required property int format
        property bool toClipboard: false
        readonly property string action: toClipboard ? "Copy as " : "Save as "
        objectName: "menu:" + action + GridExport.formatName(format)
        text: action + GridExport.formatName(format) + (toClipboard ? "" : "…")
    }

    Menu {
        id: menu
        objectName: "exportMenu"
        width: 230

        FormatItem {
            format: GridExport.Csv
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Tsv
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Json
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Markdown
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        MenuSeparator {}
        FormatItem {
            format: GridExport.Csv
            toClipboard: true
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Tsv
            toClipboard: true
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Json
            toClipboard: true
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
        FormatItem {
            format: GridExport.Markdown
            toClipboard: true
            enabled: !root.busy
            onTriggered: root.choose(format, toClipboard)
        }
    }
}
