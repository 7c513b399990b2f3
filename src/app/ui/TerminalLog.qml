import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tabulo

Rectangle {
    id: panel
    objectName: "terminalLog"
    color: "#000000"
    implicitHeight: 200

    readonly property var lines: CommandViewModel.terminalLines

    ListView {
        id: view
        objectName: "logView"
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12 + copyButton.width
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        clip: true
        model: panel.lines
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        delegate: Text {
            id: logLine
            required property string display
            required property bool isError
            width: ListView.view ? ListView.view.width : 0
            text: logLine.display
            textFormat: Text.PlainText
            // Between words; inside one only when it is longer than the line.
            wrapMode: Text.Wrap
            font.family: "monospace"
            font.pixelSize: 13
            color: logLine.isError ? Theme.error : "#69F0AE"
        }

        // A new text keeps the view where it was, as far as the new text reaches; it never
        // jumps to the end by itself.
        property real keptY: 0
        Connections {
            target: panel.lines
            function onModelAboutToBeReset() { view.keptY = view.contentY }
            function onModelReset() { restoreLater.restart() }
        }
        // After the view has taken in the reset.
        Timer {
            id: restoreLater
            interval: 0
            onTriggered: view.restore()
        }
        function restore() {
            forceLayout()
            contentY = Math.max(originY, Math.min(keptY, originY + contentHeight - height))
        }
    }

    IconToolButton {
        id: copyButton
        objectName: "copyButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 4
        glyph: Icons.contentCopy
        iconColor: "#FFFFFF"
        tip: "Copy to clipboard"
        onClicked: {
            if (Clipboard.setText(panel.lines.text))
                Notices.show("Copied to clipboard")
        }
    }
}
