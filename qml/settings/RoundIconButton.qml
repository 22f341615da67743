import QtQuick
import QtQuick.Controls
import Kestrel

// A round, quietly filled button with one symbol; shows keyboard focus.
AbstractButton {
    id: button

    property string symbol
    property real symbolSize: 15
    property color symbolColor: Theme.color("primaryLabelColor", button.dark)
    property bool mirrorSymbol: false
    // The sheets over the camera screen are always dark.
    property bool dark: Theme.dark

    implicitWidth: 34
    implicitHeight: 34
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.symbol
            size: button.symbolSize
            color: button.symbolColor
            transform: Scale {
                origin.x: button.symbolSize * 0.6
                xScale: button.mirrorSymbol ? -1 : 1
            }
        }
    }
    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(Theme.color("secondaryLabelColor", button.dark).r, Theme.color("secondaryLabelColor", button.dark).g, Theme.color("secondaryLabelColor", button.dark).b,
                       button.down ? 0.32 : (button.hovered ? 0.24 : 0.16))
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.color("themeLabelColor", button.dark)
    }
}
