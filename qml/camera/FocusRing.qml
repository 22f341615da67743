import QtQuick
import Kestrel

// The keyboard-focus mark of a camera control: an amber ring 3 units outside
// the control's background, shown only for focus that came from the keyboard.
Rectangle {
    property Item control
    anchors.fill: parent
    anchors.margins: -3
    color: "transparent"
    border.width: 2
    border.color: Theme.themeLabelColor
    visible: control !== null && control.visualFocus === true
    radius: height / 2
}
