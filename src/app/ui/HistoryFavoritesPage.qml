import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tabulo

// The command history and the favourites of the shared view model, in two tabs. Tapping a
// line runs it again from the home screen; favourites can be removed here.
Page {
    id: page
    objectName: "historyFavoritesPage"
    title: "History and Favorites"

    // The lists as last shown. They are replaced only when their content changes, since the
    // view model notifies on every change of its own (each watch tick, twice) and a new model
    // would throw the user back to the top of the list.
    property var historyLines: []
    property var favoriteLines: []
    property var favoriteSet: Object.create(null)

    function _sameLines(a, b) {
        if (a.length !== b.length)
            return false
        for (let i = 0; i < a.length; ++i) {
            if (a[i] !== b[i])
                return false
        }
        return true
    }
    function _refresh() {
        // Copies: a list read from a property stays tied to that property and would always
        // compare equal to its later self.
        const history = Array.from(CommandViewModel.history)
        if (!_sameLines(history, historyLines))
            historyLines = history
        const favorites = Array.from(CommandViewModel.favorites)
        if (!_sameLines(favorites, favoriteLines)) {
            // No prototype: a command such as "__proto__" is a key like any other.
            const set = Object.create(null)
            for (const f of favorites)
                set[f] = true
            favoriteLines = favorites
            favoriteSet = set
        }
    }
    Component.onCompleted: _refresh()
    Connections {
        target: CommandViewModel
        function onChanged() { page._refresh() }
    }

    function _close() {
        if (page.StackView.view)
            page.StackView.view.pop()
    }
    // The same in both tabs: run the entry from the home screen, where it shows as running.
    function _runAgain(command) {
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

        contentItem: ColumnLayout {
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
                        tip: "Back"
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
                    text: "History"
                    font.capitalization: Font.MixedCase
                    Material.foreground: tabs.currentIndex === 0 ? Theme.primary : Theme.surfaceVariantText
                }
                TabButton {
                    objectName: "favoritesTab"
                    text: "Favorites"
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

    SwipeView {
        id: pages
        objectName: "tabPages"
        anchors.fill: parent
        currentIndex: tabs.currentIndex
        clip: true

        ListView {
            id: historyList
            objectName: "historyList"
            model: page.historyLines
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: HistoryLine {
                required property string modelData
                width: historyList.width
                command: modelData
                marked: page.favoriteSet[modelData] === true
                onClicked: page._runAgain(modelData)
            }
        }

        ListView {
            id: favoritesList
            objectName: "favoritesList"
            model: page.favoriteLines
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: HistoryLine {
                required property string modelData
                width: favoritesList.width
                command: modelData
                deletable: true
                onClicked: page._runAgain(modelData)
                onDeleteRequested: page._removeFavorite(modelData)
            }
        }
    }
}
