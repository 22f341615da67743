import QtQuick
import Qt5Compat.GraphicalEffects
import Kestrel

// Placeholder content while something loads. Active, the content shows at
// 0.6 opacity under a soft band of visibility that sweeps left to right every
// 1.2 s; inactive it shows unchanged. The software renderer cannot mask, so
// there the band becomes a pulse of the content's opacity with the same
// period.
Item {
    id: shimmer

    property bool active: true
    default property alias content: holder.data
    // 0…1, one sweep.
    property real phase: 0

    readonly property bool maskAvailable: GraphicsInfo.api !== GraphicsInfo.Software
        && GraphicsInfo.api !== GraphicsInfo.Unknown

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1200
        loops: Animation.Infinite
        running: shimmer.active && shimmer.visible
    }

    Item {
        id: holder
        anchors.fill: parent
        opacity: {
            if (!shimmer.active)
                return 1
            if (shimmer.maskAvailable)
                return 0.6
            // Peaks when the band would cross the middle.
            return 0.6 * (0.45 + 0.55 * (1 - Math.abs(2 * shimmer.phase - 1)))
        }
        layer.enabled: shimmer.active && shimmer.maskAvailable
        layer.effect: OpacityMask { maskSource: band }
    }

    Item {
        id: band
        anchors.fill: parent
        visible: false
        layer.enabled: shimmer.active && shimmer.maskAvailable

        Rectangle {
            x: (2 * shimmer.phase - 1) * parent.width
            width: parent.width
            height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0) }
                GradientStop { position: 0.35; color: Qt.rgba(0, 0, 0, 0.6) }
                GradientStop { position: 0.5; color: Qt.rgba(0, 0, 0, 1) }
                GradientStop { position: 0.65; color: Qt.rgba(0, 0, 0, 0.6) }
                GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0) }
            }
        }
    }
}
