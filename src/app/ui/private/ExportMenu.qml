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

    // A file whose loading tells whether a save dialog can be made here; a test points it
    // elsewhere to see the refusal.
    property url dialogProbe: Qt.resolvedUrl("SaveDialogProbe.qml")
    // Asked once: 1 a dialog can be made, -1 it cannot.
    property int _dialogState: 0

    function saveDialogAvailable(): bool {
        if (root._dialogState === 0) {
            const probe = Qt.createComponent(root.dialogProbe)
            root._dialogState = probe.status === Component.Ready ? 1 : -1
            if (root._dialogState < 0)
                console.warn("No save dialog: " + probe.errorString())
            probe.destroy()
        }
        return root._dialogState > 0
    }

    function choose(format: int, toClipboard: bool) {
        if (toClipboard) {
            exporter.copyAs(format)
        } else if (!root.saveDialogAvailable()) {
            // Opening it would end the process and lose the view: say what is missing instead.
            Notices.fail(qsTr("No save dialog can be opened here: the Qt module Qt.labs.folderlistmodel is not "
                              + "installed (package qml6-module-qt-labs-folderlistmodel). Copy as … still works."))
        } else {
            dialog.format = format
            dialog.open()
        }
    }

    GridExport {
        id: exporter
        proxy: root.proxy
        columns: root.columns
        onFinished: (ok, message) => ok ? Notices.show(message) : Notices.fail(message)
    }

    FileDialog {
        id: dialog
        property int format: GridExport.Csv
        objectName: "exportDialog"
        title: qsTr("Export as %1").arg(exporter.formatName(dialog.format))
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Save")
        // The user's home, not the folder the program was started from.
        currentFolder: exporter.homeFolder()
        defaultSuffix: exporter.suffix(dialog.format)
        nameFilters: [exporter.formatName(dialog.format) + " (*." + exporter.suffix(dialog.format) + ")",
            qsTr("All files (*)")]
        onAccepted: exporter.saveTo(dialog.selectedFile, dialog.format)
    }

    // "Save as CSV…", "Copy as CSV": `label` is the format's name.
    component FormatItem: MenuItem {
        id: formatItem
        required property int format
        required property string label
        property bool toClipboard: false
        objectName: "menu:" + (toClipboard ? "Copy as " : "Save as ") + label
        text: formatItem.toClipboard ? qsTr("Copy as %1").arg(formatItem.label) : qsTr("Save as %1…").arg(formatItem.label)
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
