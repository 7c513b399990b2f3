pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import Tabulo

// The active filters of the grid, each removable, and how many rows they leave.
Rectangle {
    id: bar

    required property ResultProxyModel proxy

    // A chip was clicked: the grid opens that column's filter.
    signal filterClicked(int column)

    objectName: "filterBar"
    visible: bar.proxy.activeFilters.length > 0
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
                model: bar.proxy.activeFilters
                delegate: Rectangle {
                    id: chip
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
                            objectName: "filterChipText"
                            anchors.verticalCenter: parent.verticalCenter
                            // Both values are the user's: one .arg() would read a "%1" in the title as
                            // the filter text's place, so the parts are joined instead.
                            text: (chip.modelData.title.length ? chip.modelData.title : qsTr("(untitled)"))
                                  + qsTr(" contains “") + chip.modelData.text + qsTr("”")
                            // A column title and the user's filter text: never markup.
                            textFormat: Text.PlainText
                            color: Theme.secondaryContainerText
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: Icons.close
                            font.family: Theme.iconFontFamily
                            font.pixelSize: 16
                            color: Theme.secondaryContainerText
                            TapHandler {
                                onTapped: bar.proxy.setFilter(chip.modelData.column, "")
                            }
                        }
                    }
                    TapHandler {
                        onTapped: bar.filterClicked(chip.modelData.column)
                    }
                }
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                objectName: "rowCountLabel"
                text: qsTr("%1 of %2 rows").arg(bar.proxy.rows.toLocaleString(Qt.locale("C"), "f", 0))
                                           .arg(bar.proxy.sourceRows.toLocaleString(Qt.locale("C"), "f", 0))
                color: Theme.surfaceVariantText
            }
            Button {
                objectName: "clearFilters"
                anchors.verticalCenter: parent.verticalCenter
                flat: true
                text: qsTr("Clear filters")
                onClicked: bar.proxy.clearFilters()
            }
        }
    }
}
