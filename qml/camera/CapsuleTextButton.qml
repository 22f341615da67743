import QtQuick
import QtQuick.Controls
import Kestrel

// A glass capsule holding an optional symbol and a text (flash toggle,
// layout button). White foreground, footnote-size semibold text.
AbstractButton {
    id: button

    property string symbol
    property real symbolOpacity: 1
    property real symbolRotation: 0
    property bool symbolTrailing: false
    property real textSize: 13

    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: GlassBackground {
        shape: GlassBackground.Capsule
        interactive: true
        highlighted: button.down || button.hovered
        FocusRing { control: button }
    }
    contentItem: Row {
        spacing: 8
        layoutDirection: button.symbolTrailing ? Qt.RightToLeft : Qt.LeftToRight
        Icon {
            name: button.symbol
            size: 14
            opacity: button.symbolOpacity
            rotation: button.symbolRotation
            anchors.verticalCenter: parent.verticalCenter
            Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }
        Text {
            text: button.text
            color: "white"
            font.pixelSize: button.textSize
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
