import QtQuick
import QtQuick.Controls
import Kestrel

// The label of the preview screens' action buttons: a symbol and a title,
// 14 px semibold white, on an ultra-thin material capsule. Use it as a
// button's contentItem (with `background: null`) or on its own.
Control {
    id: label

    property string symbol
    property string text
    property Item backdrop: null

    leftPadding: 14
    rightPadding: 14
    topPadding: 8
    bottomPadding: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    contentItem: Row {
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: label.symbol
            size: 14
            visible: label.symbol !== ""
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: label.text
            color: "white"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
    }

    background: GlassBackground {
        shape: GlassBackground.Capsule
        material: GlassBackground.UltraThinMaterial
        backdrop: label.backdrop
    }
}
