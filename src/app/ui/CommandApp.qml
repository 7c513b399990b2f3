import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tabulo

ApplicationWindow {
    id: window
    width: 1200
    height: 800
    minimumWidth: 640
    minimumHeight: 480
    visible: true
    title: qsTr("Tabulo")

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.surfaceText
    color: Theme.surface

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }

    StackView {
        id: stack
        objectName: "screens"
        anchors.fill: parent
        initialItem: HomePage {}
        focus: true
    }

    // The one notice area: whatever screen is on top, notices appear at its bottom.
    Rectangle {
        id: noticeBar
        objectName: "noticeBar"
        // In the overlay and above it: a notice about a dialog's input (a refused interval)
        // must not sit under that dialog's dimming.
        parent: Overlay.overlay
        z: 1000
        visible: Notices.showing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(parent.width - 32, noticeText.implicitWidth + 48)
        height: Math.max(48, noticeText.implicitHeight + 24)
        radius: 4
        color: Theme.dark ? Theme.surfaceContainerHighest : "#313033"

        Label {
            id: noticeText
            objectName: "noticeText"
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            // Notices quote server names and error texts: never read them as markup.
            textFormat: Text.PlainText
            text: Notices.current
            color: Theme.dark ? Theme.surfaceText : "#F4EFF4"
        }
    }
}
