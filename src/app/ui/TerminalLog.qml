import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tabulo

Rectangle {
    id: panel
    objectName: "terminalLog"
    color: "#000000"
    implicitHeight: 200

    readonly property var lines: CommandViewModel.current.terminalLines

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
        // No current line and no highlight to animate towards it: each jump to the end would
        // start the highlight's smoothed move, and the window would draw at full rate for
        // seconds with nothing visibly moving.
        currentIndex: -1
        highlightFollowsCurrentItem: false
        ScrollBar.vertical: ScrollBar {
            id: vbar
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

        // Like a terminal: while the user has not scrolled up, the view follows the end as
        // output arrives; scrolled up, it stays where they put it and the jump-to-end button
        // shows. A new run follows its own output from the start.
        property bool following: true
        // Set while the view moves itself, so that only the user's scrolling changes `following`.
        property bool selfMoving: false
        function toEnd() {
            selfMoving = true
            positionViewAtEnd()
            selfMoving = false
        }
        function follow() {
            following = true
            toEnd()
        }
        // Dragging, flicking and the wheel make the view move; the scroll bar is pressed.
        onContentYChanged: {
            if (!selfMoving && (moving || vbar.pressed))
                following = atYEnd || contentHeight <= height
        }
        onMovementEnded: following = atYEnd || contentHeight <= height
        onHeightChanged: if (following) toEnd()
        onCountChanged: if (following) endLater.restart()
        onContentHeightChanged: if (following) endLater.restart()
        // After the view has laid out the new lines.
        Timer {
            id: endLater
            interval: 0
            // Never against the user's own scrolling: it decides when it ends.
            onTriggered: if (view.following && !view.moving) view.toEnd()
        }
        // A new text (a run's end, a watch tick) keeps a scrolled-up view where it was, as far
        // as the new text reaches.
        property real keptY: 0
        Connections {
            target: panel.lines
            function onModelAboutToBeReset() { view.keptY = view.contentY }
            function onModelReset() { restoreLater.restart() }
            // Old lines leave the top as new ones come (the count may stay the same).
            function onRowsRemoved() { if (view.following) endLater.restart() }
        }
        Timer {
            id: restoreLater
            interval: 0
            onTriggered: view.restore()
        }
        function restore() {
            forceLayout()
            if (following) {
                toEnd()
                return
            }
            selfMoving = true
            contentY = Math.max(originY, Math.min(keptY, originY + contentHeight - height))
            selfMoving = false
        }
        // A run the user starts shows its output as it comes, as typing a command in a
        // terminal brings its end into view; a watch tick leaves the view as the user has it.
        Connections {
            target: CommandViewModel.current
            function onRunStateChanged() {
                if (CommandViewModel.current.isRunning && !CommandViewModel.watch.isWatching)
                    view.follow()
            }
        }
    }

    IconToolButton {
        id: jumpButton
        objectName: "jumpToEndButton"
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 4
        visible: !view.following && view.contentHeight > view.height
        glyph: Icons.arrowDownward
        iconColor: "#FFFFFF"
        tip: qsTr("Jump to the end")
        onClicked: view.follow()
    }

    IconToolButton {
        id: copyButton
        objectName: "copyButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 4
        glyph: Icons.contentCopy
        iconColor: "#FFFFFF"
        tip: qsTr("Copy to clipboard")
        onClicked: {
            if (Clipboard.setText(panel.lines.text))
                Notices.show(qsTr("Copied to clipboard"))
        }
    }
}
