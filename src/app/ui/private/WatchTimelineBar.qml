import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The bar under the command bar while a watch runs, and after it until the next run: one mark
// per recorded tick, coloured where the tick changed something. A click or a drag on the marks,
// or Left and Right with the bar focused, shows that tick's grid and log; Live follows the
// watch again; Pause keeps the display while the watch goes on recording.
FocusScope {
    id: bar
    objectName: "watchTimeline"

    // The watch's recorded ticks: which one is shown, Live or paused.
    required property WatchTimeline timeline
    // Chart the grid's selected cells.
    signal chartRequested

    visible: timeline.active || timeline.loading
    implicitHeight: visible ? 44 : 0

    Keys.onLeftPressed: timeline.stepBy(-1)
    Keys.onRightPressed: timeline.stepBy(1)
    Keys.onEscapePressed: event => {
        // Leaves the keyboard to the screen: Escape there stops the watch.
        event.accepted = false
        bar.focus = false
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surfaceContainerLow
        border.width: bar.activeFocus ? 1 : 0
        border.color: Theme.primary
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 4

        IconToolButton {
            objectName: "timelinePause"
            visible: !bar.timeline.replay
            glyph: bar.timeline.paused ? Icons.play : Icons.pause
            tip: bar.timeline.paused ? qsTr("Go on (follow the watch)") : qsTr("Pause the display; ticks are still recorded")
            focusPolicy: Qt.NoFocus
            onClicked: bar.timeline.paused = !bar.timeline.paused
        }
        IconToolButton {
            objectName: "timelineBack"
            glyph: Icons.chevronLeft
            tip: qsTr("Previous tick (Left)")
            focusPolicy: Qt.NoFocus
            enabled: bar.timeline.position > 0
            onClicked: bar.timeline.stepBy(-1)
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 10
            Layout.bottomMargin: 10

            TimelineMarks {
                id: marks
                objectName: "timelineMarks"
                anchors.fill: parent
                timeline: bar.timeline
                changedColor: Theme.primary
                sameColor: Theme.outlineVariant
                currentColor: Theme.surfaceText
            }
            MouseArea {
                anchors.fill: parent
                onPressed: mouse => {
                    bar.forceActiveFocus()
                    bar.timeline.stepTo(marks.tickAt(mouse.x))
                }
                onPositionChanged: mouse => {
                    if (pressed)
                        bar.timeline.stepTo(marks.tickAt(mouse.x))
                }
            }
        }
        IconToolButton {
            objectName: "timelineForward"
            glyph: Icons.chevronRight
            tip: qsTr("Next tick (Right)")
            focusPolicy: Qt.NoFocus
            enabled: bar.timeline.position < bar.timeline.count - 1
            onClicked: bar.timeline.stepBy(1)
        }
        TextPillButton {
            objectName: "timelineLive"
            visible: !bar.timeline.replay
            text: qsTr("Live")
            enabled: !bar.timeline.live
            focusPolicy: Qt.NoFocus
            onClicked: bar.timeline.goLive()
        }
        Label {
            objectName: "timelinePosition"
            text: bar.timeline.loading ? qsTr("Reading…") : bar.timeline.positionText
            textFormat: Text.PlainText
            color: Theme.surfaceVariantText
            font.pixelSize: 12
            Layout.preferredWidth: 230
            elide: Text.ElideRight
        }
        IconToolButton {
            objectName: "timelineChart"
            glyph: Icons.showChart
            tip: qsTr("Chart the selected cells over the ticks")
            focusPolicy: Qt.NoFocus
            onClicked: bar.chartRequested()
        }
    }
}
