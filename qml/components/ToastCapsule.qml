import QtQuick
import QtQuick.Controls
import Kestrel

// A short message in white on an ultra-thin material capsule.
Control {
    id: capsule

    property string text
    property Item backdrop: null

    leftPadding: 14
    rightPadding: 14
    topPadding: 8
    bottomPadding: 8
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    contentItem: Text {
        text: capsule.text
        color: "white"
        font.pixelSize: 16
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 3
        elide: Text.ElideRight
    }

    background: GlassBackground {
        shape: GlassBackground.Capsule
        material: GlassBackground.UltraThinMaterial
        backdrop: capsule.backdrop
    }
}
