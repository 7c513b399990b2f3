import QtQuick
import QtQuick.Controls.Material
import Tabulo

// The grid as the application shows it, for bench_grid.
Item {
    property ResultTableModel table: ResultTableModel {}

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary

    DataGrid {
        objectName: "grid"
        anchors.fill: parent
        model: parent.table
    }
}
