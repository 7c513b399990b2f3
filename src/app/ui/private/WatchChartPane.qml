pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Shapes
import Tabulo

// A line chart of the charted cells over the recorded ticks, updated at each tick: time on the
// x axis, one line per cell, named by its row and column in the legend. The series can be
// saved as CSV.
Pane {
    id: pane
    objectName: "watchChart"

    // The chosen cells over the recorded ticks.
    required property WatchChart chart
    readonly property var colors: [Theme.primary, "#E91E63", "#FF9800", "#4CAF50", "#9C27B0", "#00BCD4",
        "#795548", "#607D8B"]

    padding: 8
    Material.background: Theme.surfaceContainerLowest

    // A file whose loading tells whether a save dialog can be made here (as the grid's export).
    property url dialogProbe: Qt.resolvedUrl("SaveDialogProbe.qml")

    function saveCsv() {
        const probe = Qt.createComponent(pane.dialogProbe)
        const ready = probe.status === Component.Ready
        probe.destroy()
        if (!ready) {
            Notices.fail(qsTr("No save dialog can be opened here: the Qt module Qt.labs.folderlistmodel is not "
                              + "installed (package qml6-module-qt-labs-folderlistmodel)."))
            return
        }
        dialog.open()
    }

    Connections {
        target: pane.chart
        function onFinished(ok: bool, message: string) {
            if (ok)
                Notices.show(message)
            else
                Notices.fail(message)
        }
    }

    // Only for where the save dialog opens: the user's home folder, as the grid's export.
    GridExport {
        id: folders
    }

    FileDialog {
        id: dialog
        objectName: "chartSaveDialog"
        title: qsTr("Save the chart as CSV")
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Save")
        currentFolder: folders.homeFolder()
        defaultSuffix: "csv"
        nameFilters: ["CSV (*.csv)", qsTr("All files (*)")]
        onAccepted: pane.chart.saveCsv(dialog.selectedFile)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: qsTr("Chart")
                font.weight: Font.Medium
                color: Theme.surfaceText
            }
            // The legend: each line's colour and its row and column.
            Flow {
                objectName: "chartLegend"
                Layout.fillWidth: true
                spacing: 12
                Repeater {
                    model: pane.chart.labels
                    delegate: Row {
                        id: entry
                        required property int index
                        required property string modelData
                        spacing: 4
                        Rectangle {
                            width: 12
                            height: 3
                            anchors.verticalCenter: parent.verticalCenter
                            color: pane.colors[entry.index % pane.colors.length]
                        }
                        Label {
                            text: entry.modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: Theme.surfaceVariantText
                        }
                    }
                }
            }
            IconToolButton {
                objectName: "chartSave"
                glyph: Icons.save
                tip: qsTr("Save the series as CSV")
                enabled: pane.chart.pointCount > 0 && !pane.chart.busy
                onClicked: pane.saveCsv()
            }
            IconToolButton {
                objectName: "chartClose"
                glyph: Icons.close
                tip: qsTr("Close the chart")
                onClicked: pane.chart.close()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 4
            ColumnLayout {
                Layout.fillHeight: true
                Label {
                    text: Number(pane.chart.maxValue).toLocaleString(Qt.locale(), "g", 6)
                    font.pixelSize: 11
                    color: Theme.surfaceVariantText
                }
                Item { Layout.fillHeight: true }
                Label {
                    text: Number(pane.chart.minValue).toLocaleString(Qt.locale(), "g", 6)
                    font.pixelSize: 11
                    color: Theme.surfaceVariantText
                }
            }
            Rectangle {
                id: plot
                objectName: "chartPlot"
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "transparent"
                border.color: Theme.outlineVariant
                border.width: 1

                Label {
                    anchors.centerIn: parent
                    visible: pane.chart.loading || pane.chart.pointCount === 0
                    text: pane.chart.loading ? qsTr("Reading the recorded ticks…") : qsTr("No ticks yet")
                    color: Theme.surfaceVariantText
                }

                Repeater {
                    model: pane.chart.labels
                    delegate: Shape {
                        id: line
                        required property int index
                        anchors.fill: parent
                        anchors.margins: 4
                        ShapePath {
                            strokeColor: pane.colors[line.index % pane.colors.length]
                            strokeWidth: 2
                            fillColor: "transparent"
                            PathPolyline {
                                // The revision: a new tick, or new bounds, draws the line again.
                                path: pane.chart.revision >= 0 ? pane.chart.points(line.index, line.width, line.height) : []
                            }
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                text: pane.chart.firstTimeText
                font.pixelSize: 11
                color: Theme.surfaceVariantText
            }
            Item { Layout.fillWidth: true }
            Label {
                text: pane.chart.pointCount === 1 ? qsTr("1 tick") : qsTr("%1 ticks").arg(pane.chart.pointCount)
                font.pixelSize: 11
                color: Theme.surfaceVariantText
            }
            Item { Layout.fillWidth: true }
            Label {
                text: pane.chart.lastTimeText
                font.pixelSize: 11
                color: Theme.surfaceVariantText
            }
        }
    }
}
