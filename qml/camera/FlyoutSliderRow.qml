import QtQuick
import Kestrel

// The body of the opacity and border-width flyouts: a symbol, a tinted
// slider, and the value in a 44-unit ultra-thick label. Every move writes
// through `edited` and counts as a change for the auto-hide.
Row {
    id: row

    property string symbol
    property alias slider: slider
    property string valueText

    signal edited(real value)

    spacing: 10

    Icon {
        name: row.symbol
        size: 14
        color: Qt.rgba(1, 1, 1, 0.9)
        anchors.verticalCenter: parent.verticalCenter
    }
    TintedSlider {
        id: slider
        anchors.verticalCenter: parent.verticalCenter
        minimumTrackTint: Theme.themeLabelColor
        maximumTrackTint: Qt.rgba(0, 0, 0, 0.5)
        thumbTint: "white"
        valueText: row.valueText
        focusPolicy: Qt.StrongFocus
        onValueEdited: value => row.edited(value)
    }
    Item {
        width: 44
        height: 24
        anchors.verticalCenter: parent.verticalCenter
        GlassBackground {
            anchors.fill: parent
            shape: GlassBackground.RoundedRect
            cornerRadius: 6
            material: GlassBackground.UltraThickMaterial
        }
        Text {
            anchors.fill: parent
            anchors.margins: 2
            text: row.valueText
            color: Qt.rgba(1, 1, 1, 0.9)
            font.pixelSize: 12
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 9
        }
    }
}
