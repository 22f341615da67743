import QtQuick
import QtQuick.Controls
import Kestrel

// A plain full-width button row inside a flyout: hover and press tint it, it
// takes keyboard focus and shows the focus ring, Enter or Space clicks it.
AbstractButton {
    id: row

    property real cornerRadius: 8

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: row.cornerRadius
        color: Qt.rgba(1, 1, 1, row.down ? 0.16 : (row.hovered ? 0.08 : 0))
        FocusRing { control: row; radius: row.cornerRadius + 2 }
    }
}
