import QtQuick
import QtQuick.Controls.Material
import Tabulo

// Material 3 filled button: a pill of fillColor with an optional icon glyph and a
// mixed-case label. A fillColor of "transparent" makes it a text button (TextPillButton).
// The glyph is called `glyph` because Button's own `icon` cannot be redeclared.
Button {
    id: control

    property string glyph: ""
    property color fillColor: Theme.primary
    property color textColor: Theme.primaryText

    // Material 3 draws disabled content and containers in the on-surface colour, faded.
    readonly property color contentColor: enabled ? textColor : Qt.rgba(Theme.surfaceText.r, Theme.surfaceText.g,
                                                                         Theme.surfaceText.b, 0.38)

    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    topPadding: 0
    bottomPadding: 0
    leftPadding: glyph.length > 0 ? 16 : 24
    rightPadding: 24
    spacing: 8

    font.capitalization: Font.MixedCase
    font.weight: Font.Medium
    font.pixelSize: 14
    font.letterSpacing: 0.1
    Material.elevation: 0

    // No id inside: the item is built late, when the control asks for it.
    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight

        Row {
            anchors.centerIn: parent
            spacing: control.spacing

            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.glyph.length > 0
                text: control.glyph
                font.family: Theme.iconFontFamily
                font.pixelSize: 18
                color: control.contentColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.text.length > 0
                text: control.text
                font: control.font
                color: control.contentColor
                elide: Text.ElideRight
            }
        }
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: height / 2
        color: control.enabled || control.fillColor.a === 0
               ? control.fillColor
               : Qt.rgba(Theme.surfaceText.r, Theme.surfaceText.g, Theme.surfaceText.b, 0.12)

        // State layer: the content colour laid over the container while hovered or pressed.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }
        // Keyboard focus ring, outside the pill so that it also shows on a transparent one.
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            visible: control.visualFocus
        }
    }
}
