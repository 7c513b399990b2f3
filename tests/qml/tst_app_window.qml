import QtQuick
import QtQuick.Controls
import QtTest
import Tabulo

// The whole window, as the program opens it: its notice area and the layers of a modal
// dialog, looked at in the pixels the window draws.
Item {
    id: root

    Component {
        id: appComponent
        CommandApp {}
    }

    TestCase {
        id: test
        name: "AppWindow"
        when: windowShown

        property string schemeBefore: ""

        function initTestCase() {
            schemeBefore = Theme.scheme
        }
        function cleanupTestCase() {
            Theme.scheme = schemeBefore
        }

        function luminance(c) {
            return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b
        }

        // In each scheme the interval dialog darkens what lies behind it, and a notice about
        // the dialog's input is drawn above that dimming, in its own colour.
        function test_scrimDarkensAndNoticesStayAbove_data() {
            return [{ tag: "dark", scheme: "dark" }, { tag: "light", scheme: "light" }]
        }
        function test_scrimDarkensAndNoticesStayAbove(data) {
            Theme.scheme = data.scheme
            const app = createTemporaryObject(appComponent, root)
            verify(app)
            const content = app.contentItem
            waitForRendering(content)
            CommandViewModel.stopWatch()
            const home = findChild(content, "screens").currentItem
            const table = findChild(home, "commandTable")
            verify(table)
            // A spot of bare surface in the result area.
            const spot = table.mapToItem(content, 24, table.height - 24)
            const before = grabImage(content).pixel(spot.x, spot.y)

            mouseClick(findChild(home, "watchButton"))
            const dialog = findChild(home, "intervalDialog")
            tryCompare(dialog, "opened", true)
            const field = findChild(dialog.contentItem, "secondsField")
            field.text = "0"
            mouseClick(findChild(dialog.footer, "intervalOk"))
            const bar = findChild(app, "noticeBar")
            verify(bar)
            tryVerify(() => bar.visible && Notices.current === "Please enter a valid number > 0")
            waitForRendering(content)

            const image = grabImage(content)
            const dimmed = image.pixel(spot.x, spot.y)
            verify(luminance(dimmed) < luminance(before) - 0.03,
                   "behind the dialog " + dimmed + " is not darker than " + before)
            const inBar = bar.mapToItem(content, 8, bar.height / 2)
            const drawn = image.pixel(inBar.x, inBar.y)
            verify(Math.abs(drawn.r - bar.color.r) < 0.02 && Math.abs(drawn.g - bar.color.g) < 0.02
                   && Math.abs(drawn.b - bar.color.b) < 0.02, "the notice is drawn " + drawn + ", not " + bar.color)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }
    }
}
