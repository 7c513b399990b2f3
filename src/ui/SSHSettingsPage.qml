import QtQuick
import QtQuick.Controls
import Tabulo

// Stands in until the screen itself lands.
Page {
    signal select(var record)
    title: "SSHSettingsPage"
    Label {
        anchors.centerIn: parent
        text: "This screen is not built yet."
    }
}
