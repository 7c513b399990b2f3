import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tabulo

// Forgetting a key is how a key that changed for a known reason is accepted: the user
// sees both fingerprints before the next run trusts the presented one.
Dialog {
    id: dialog
    objectName: "forgetDialog"
    anchors.centerIn: parent
    modal: true
    // Black dimming in both schemes: the stock grey lightens a dark window.
    Overlay.modal: Rectangle {
        color: Theme.scrim
    }
    title: qsTr("Forget host key?")
    standardButtons: Dialog.Cancel

    // Reads the known and the presented key, and forgets the known one.
    required property HostKeyForget forgetter
    // The server store's row whose key is shown.
    property int row: -1

    function ask(row) {
        dialog.row = row
        dialog.forgetter.prepare(row)
        open()
    }

    ColumnLayout {
        width: parent.width
        spacing: 8
        Label {
            objectName: "forgetKnownLabel"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: qsTr("Known key: %1").arg(dialog.forgetter.known !== "" ? dialog.forgetter.known : qsTr("none"))
        }
        Label {
            objectName: "forgetPresentedLabel"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: qsTr("Key the server presents now: %1").arg(dialog.forgetter.presented)
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Confirming records the key shown here as the server's key; a server that later "
                       + "presents another key is refused again.")
            color: Theme.surfaceVariantText
        }
        TextPillButton {
            objectName: "confirmForgetButton"
            Layout.alignment: Qt.AlignRight
            text: qsTr("Forget host key")
            // Only with both fingerprints in view: forgetting without the presented key would
            // trust whatever key the server shows next, unseen.
            enabled: dialog.forgetter.row === dialog.row && dialog.forgetter.keyPresented
            onClicked: {
                dialog.forgetter.forget(dialog.row)
                dialog.close()
            }
        }
    }
}
