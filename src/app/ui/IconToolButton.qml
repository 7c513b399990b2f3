import QtQuick
import QtQuick.Controls.Material
import Tabulo

// Material 3 standard icon button: a round 40 px target with one glyph and a tooltip that
// also names the button for screen readers.
ToolButton {
    id: control

    property string glyph: ""
    property string tip: ""
    property color iconColor: Theme.surfaceVariantText

    readonly property color contentColor: enabled ? iconColor : Qt.rgba(Theme.surfaceText.r, Theme.surfaceText.g,
                                                                         Theme.surfaceText.b, 0.38)

    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    padding: 8

    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    ToolTip.delay: 500
    Accessible.name: tip

    contentItem: Text {
        text: control.glyph
        font.family: Theme.iconFontFamily
        font.pixelSize: 24
        color: control.contentColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 40
        implicitHeight: 40
        radius: width / 2
        color: control.checked ? Qt.rgba(control.contentColor.r, control.contentColor.g, control.contentColor.b, 0.12)
                               : "transparent"

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -2
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            visible: control.visualFocus
        }
    }
}
