import QtQuick
import QtQuick.Controls
import Kestrel

// One button of the previews' action bars: the shared preview label (symbol
// and title on a glass capsule), with hover, press and focus shown.
AbstractButton {
    id: button

    property string symbol
    property string description

    focusPolicy: Qt.StrongFocus
    padding: 0
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: description
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: PreviewLabel {
        symbol: button.symbol
        text: button.text
        leftPadding: 16
        rightPadding: 16
        opacity: button.enabled ? 1 : 0.45
    }
    background: Rectangle {
        radius: height / 2
        color: button.down ? Qt.rgba(1, 1, 1, 0.16) : button.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.color("themeLabelColor", true)
    }
}
