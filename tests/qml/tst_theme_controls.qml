import QtQuick
import QtQuick.Controls.Material
import QtTest
import Tabulo

Item {
    id: root
    width: 400
    height: 200

    Component {
        id: pillComponent
        PillButton {
            x: 20
            y: 20
            text: "Run command"
            glyph: Icons.play
        }
    }
    Component {
        id: textPillComponent
        TextPillButton {
            x: 20
            y: 20
            text: "Cancel"
        }
    }
    Component {
        id: iconComponent
        IconToolButton {
            x: 20
            y: 20
            glyph: Icons.settings
            tip: "SSH Config"
            hoverEnabled: true // the offscreen platform reports no mouse, so hover is off by default
        }
    }

    TestCase {
        name: "ThemeControls"
        when: windowShown

        function cleanup() {
            Theme.scheme = "system"
        }

        function textItem(item, text) {
            if (item.text === text && item.font !== undefined && item.hasOwnProperty("elide"))
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = textItem(item.children[i], text)
                if (found)
                    return found
            }
            return null
        }

        function child(item, objectName) {
            for (let i = 0; i < item.children.length; ++i)
                if (item.children[i].objectName === objectName)
                    return item.children[i]
            return null
        }

        function sameColor(a, b, alpha) {
            return Math.abs(a.r - b.r) < 0.01 && Math.abs(a.g - b.g) < 0.01 && Math.abs(a.b - b.b) < 0.01
                    && Math.abs(a.a - alpha) < 0.01
        }

        function test_pillShapeAndLabel() {
            const button = createTemporaryObject(pillComponent, root)
            verify(button)
            compare(button.height, 40)
            compare(button.background.radius, button.height / 2)
            const label = textItem(button.contentItem, "Run command")
            verify(label, "the label shows the text as given")
            compare(label.font.capitalization, Font.MixedCase)
            const glyph = textItem(button.contentItem, Icons.play)
            verify(glyph)
            compare(glyph.font.family, Theme.iconFontFamily)
            verify(Theme.iconFontFamily.length > 0)
            // Icon, gap and label fit inside the pill with the Material 3 paddings.
            verify(button.width >= label.implicitWidth + glyph.implicitWidth + 8 + 16 + 24)
        }

        function test_clickAndKeyboard() {
            const button = createTemporaryObject(pillComponent, root)
            const clicked = createTemporaryObject(signalSpyComponent, root, {target: button, signalName: "clicked"})
            button.forceActiveFocus(Qt.TabFocusReason)
            verify(button.visualFocus)
            verify(child(button.background, "focusRing").visible, "keyboard focus shows a ring")
            keyClick(Qt.Key_Space)
            compare(clicked.count, 1)
            mouseClick(button)
            compare(clicked.count, 2)
            button.enabled = false
            mouseClick(button)
            keyClick(Qt.Key_Space)
            compare(clicked.count, 2)
        }

        function test_disabledLook_data() {
            return [
                {tag: "filled", component: pillComponent, text: "Run command", fillAlpha: 0.12},
                {tag: "text", component: textPillComponent, text: "Cancel", fillAlpha: 0},
            ]
        }
        function test_disabledLook(data) {
            const button = createTemporaryObject(data.component, root, {enabled: false})
            const label = textItem(button.contentItem, data.text)
            verify(sameColor(label.color, Theme.surfaceText, 0.38), "label: " + label.color)
            if (data.fillAlpha > 0)
                verify(sameColor(button.background.color, Theme.surfaceText, data.fillAlpha),
                       "container: " + button.background.color)
            else
                compare(button.background.color.a, 0)
        }

        function test_textButtonHasNoContainer() {
            const button = createTemporaryObject(textPillComponent, root)
            compare(button.background.color.a, 0)
            compare(textItem(button.contentItem, "Cancel").color, Theme.primary)
        }

        function test_followsTheme() {
            const button = createTemporaryObject(pillComponent, root)
            Theme.scheme = "light"
            const light = button.background.color.toString()
            compare(button.background.color, Theme.primary)
            Theme.scheme = "dark"
            compare(button.background.color, Theme.primary)
            verify(button.background.color.toString() !== light)
            compare(textItem(button.contentItem, "Run command").color, Theme.primaryText)
        }

        function test_iconButtonTipAndShape() {
            const button = createTemporaryObject(iconComponent, root)
            compare(button.width, 40)
            compare(button.height, 40)
            compare(button.background.radius, 20)
            compare(button.contentItem.text, Icons.settings)
            compare(button.contentItem.font.family, Theme.iconFontFamily)
            compare(button.Accessible.name, "SSH Config")
            const clicked = createTemporaryObject(signalSpyComponent, root, {target: button, signalName: "clicked"})
            mouseClick(button)
            compare(clicked.count, 1)
            verify(!button.ToolTip.visible)
            mouseMove(button, 20, 20)
            tryCompare(button.ToolTip, "visible", true)
            compare(button.ToolTip.text, "SSH Config")
            mouseMove(root, 300, 150)
            tryCompare(button.ToolTip, "visible", false)
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
