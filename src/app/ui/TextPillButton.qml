import QtQuick
import Tabulo

// Material 3 text button, as used for dialog actions: no container, primary-coloured label.
PillButton {
    fillColor: "transparent"
    textColor: Theme.primary
    leftPadding: 12
    rightPadding: glyph.length > 0 ? 16 : 12
}
