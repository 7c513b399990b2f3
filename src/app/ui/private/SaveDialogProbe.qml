import QtQml
import Qt.labs.folderlistmodel

// Never shown: whether this file loads tells whether Qt's own file dialog can be made.
// Where the platform has no save dialog of its own, Qt Quick Dialogs builds one on the
// folder list model, and without that module opening the dialog brings the process down.
QtObject {
    readonly property int sortField: FolderListModel.Name
}
