import QtQuick
import QtQuick.Controls
import Kestrel

// A round control on ultra-thin material with one white symbol (18 pt
// medium, padding 16): the swap and platform buttons. Tab reaches it, a ring
// shows keyboard focus, Space and Enter press it.
AbstractButton {
    id: button

    property string symbol
    property color symbolColor: "white"
    property real symbolSize: 18

    padding: 16
    implicitWidth: symbolIcon.implicitWidth + 2 * padding
    implicitHeight: implicitWidth
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: GlassBackground {
        shape: GlassBackground.Circle
        interactive: true
        highlighted: button.down || button.hovered
        FocusRing { control: button; radius: width / 2 }
    }
    contentItem: Item {
        Icon {
            id: symbolIcon
            anchors.centerIn: parent
            name: button.symbol
            size: button.symbolSize
            color: button.symbolColor
        }
    }
    scale: down ? 0.92 : 1
    Behavior on scale { SpringAnimation { spring: 5; damping: 0.5 } }
}
