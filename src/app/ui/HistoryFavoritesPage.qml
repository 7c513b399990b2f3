pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The command history and the favourites of the shared view model, in two tabs. Tapping a
// line runs it again from the home screen; favourites can be removed here. The lists are the
// view model's list models, which change row by row, so a watch tick that adds a line keeps
// the user's place in the list.
Page {
    id: page
    objectName: "historyFavoritesPage"
    title: qsTr("History and Favorites")

    function _close() {
        if (page.StackView.view)
            page.StackView.view.pop()
    }
    // Back with the keyboard, as the back button does: Escape, Alt+Left or the Back key (each
    // once: a sequence given twice would make the shortcut ambiguous and fire for neither). An
    // open dialog takes Escape for itself first.
    Shortcut {
        objectName: "backShortcut"
        sequences: ["Esc", "Alt+Left", "Back"]
        enabled: page.StackView.status === StackView.Active
        onActivated: page._close()
    }
    // The same in both tabs: run the entry from the home screen, where it shows as running.
    // While a run is in progress a tap does nothing: one run at a time.
    function _runAgain(command) {
        if (CommandViewModel.current.isRunning)
            return
        CommandViewModel.commandText = command
        CommandViewModel.run()
        _close()
    }
    function _removeFavorite(command) {
        CommandViewModel.toggleFavoriteOf(command)
        // The lists follow once the file is written; a failed write is told as a notice.
        CommandViewModel.saveHistoryAndReport()
    }

    header: Pane {
        padding: 0
        Material.background: Theme.surfaceContainer
        Material.elevation: 0

        // A child rather than the contentItem: the tab bar's id must not sit in a deferred
        // property.
        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            ToolBar {
                Layout.fillWidth: true
                Material.background: Theme.surfaceContainer
                Material.foreground: Theme.surfaceText
                Material.elevation: 0
                Layout.preferredHeight: 64

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 16
                    spacing: 4

                    IconToolButton {
                        objectName: "backButton"
                        glyph: Icons.arrowBack
                        iconColor: Theme.surfaceText
                        tip: qsTr("Back")
                        onClicked: page._close()
                    }
                    Label {
                        objectName: "pageTitle"
                        Layout.fillWidth: true
                        text: page.title
                        font.pixelSize: 22
                        color: Theme.surfaceText
                        elide: Text.ElideRight
                    }
                }
            }

            TabBar {
                id: tabs
                objectName: "tabs"
                Layout.fillWidth: true
                currentIndex: pages.currentIndex
                Material.background: Theme.surfaceContainer
                Material.accent: Theme.primary

                TabButton {
                    objectName: "historyTab"
                    text: qsTr("History")
                    font.capitalization: Font.MixedCase
                    Material.foreground: tabs.currentIndex === 0 ? Theme.primary : Theme.surfaceVariantText
                }
                TabButton {
                    objectName: "favoritesTab"
                    text: qsTr("Favorites")
                    font.capitalization: Font.MixedCase
                    Material.foreground: tabs.currentIndex === 1 ? Theme.primary : Theme.surfaceVariantText
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.outlineVariant
            }
        }
    }

    background: Rectangle {
        color: Theme.surface
    }

    // Holds the tabs' swipe: a plain item, because a pointer handler declared inside the
    // SwipeView would count as one of its pages.
    Item {
        anchors.fill: parent

        SwipeView {
            id: pages
            objectName: "tabPages"
            anchors.fill: parent
            currentIndex: tabs.currentIndex
            clip: true
            // A mouse drag is for selecting and scrolling, not for changing tabs: only a finger
            // swipes between them (below).
            interactive: false

            ListView {
                id: historyList
                objectName: "historyList"
                model: CommandViewModel.historyModel
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: HistoryLine {
                    required property bool favorite
                    width: historyList.width
                    marked: favorite
                    onClicked: page._runAgain(command)
                }
            }

            ListView {
                id: favoritesList
                objectName: "favoritesList"
                model: CommandViewModel.favoritesModel
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: HistoryLine {
                    width: favoritesList.width
                    deletable: true
                    onClicked: page._runAgain(command)
                    onDeleteRequested: page._removeFavorite(command)
                }
            }
        }

        DragHandler {
            acceptedDevices: PointerDevice.TouchScreen
            xAxis.enabled: true
            yAxis.enabled: false
            target: null
            // The lists scroll only vertically: a sideways swipe is ours even over them.
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            onActiveChanged: {
                if (active)
                    return
                if (translation.x < -pages.width / 4 && pages.currentIndex < pages.count - 1)
                    tabs.currentIndex = pages.currentIndex + 1
                else if (translation.x > pages.width / 4 && pages.currentIndex > 0)
                    tabs.currentIndex = pages.currentIndex - 1
            }
        }
    }
}
