import QtQuick
import QtQuick.Controls
import Kestrel

// A slider with its own tints: the track left of the thumb in
// `minimumTrackTint`, right of it in `maximumTrackTint`, the thumb in
// `thumbTint` (white with a hairline shadow when unset). With `step` > 0 a
// value the user sets snaps to the nearest multiple of `step` in the range
// (SliderSteps.snapped) before it is reported through `valueEdited`, which is
// where a caller writes the value back to its model.
Slider {
    id: slider

    property real step: 0
    property color minimumTrackTint: Theme.themeLabelColor
    property color maximumTrackTint: Qt.rgba(0, 0, 0, 0.5)
    property var thumbTint: undefined
    // What a screen reader announces as the value ("2.0×"); the number when empty.
    property string valueText

    signal valueEdited(real value)

    snapMode: Slider.NoSnap
    // Arrow keys move by a fiftieth of the range, never less than a step.
    stepSize: Math.max(step, Math.abs(to - from) / 50)
    padding: 0
    implicitWidth: horizontal ? 200 : 28
    implicitHeight: horizontal ? 28 : 200

    Accessible.description: valueText

    onMoved: {
        const snapped = SliderSteps.snapped(value, from, to, step)
        if (snapped !== value)
            value = snapped
        valueEdited(value)
    }

    background: Item {
        x: slider.leftPadding
        y: slider.topPadding
        width: slider.availableWidth
        height: slider.availableHeight

        readonly property real thickness: 4
        readonly property real span: slider.horizontal ? width : height
        readonly property real filled: slider.horizontal ? slider.position * span : (1 - slider.visualPosition) * span

        Rectangle {
            // The whole track in the maximum tint.
            x: slider.horizontal ? 0 : (parent.width - parent.thickness) / 2
            y: slider.horizontal ? (parent.height - parent.thickness) / 2 : 0
            width: slider.horizontal ? parent.width : parent.thickness
            height: slider.horizontal ? parent.thickness : parent.height
            radius: parent.thickness / 2
            color: slider.maximumTrackTint
        }
        Rectangle {
            // The part below the value in the minimum tint: from the start of
            // the range, which is the right end when the slider is mirrored.
            x: slider.horizontal ? (slider.mirrored ? parent.width - width : 0) : (parent.width - parent.thickness) / 2
            y: slider.horizontal ? (parent.height - parent.thickness) / 2 : parent.height - parent.filled
            width: slider.horizontal ? parent.filled : parent.thickness
            height: slider.horizontal ? parent.thickness : parent.filled
            radius: parent.thickness / 2
            color: slider.minimumTrackTint
        }
    }

    handle: Item {
        readonly property real diameter: 22
        x: slider.leftPadding + (slider.horizontal ? slider.visualPosition * (slider.availableWidth - diameter)
                                                   : (slider.availableWidth - diameter) / 2)
        y: slider.topPadding + (slider.horizontal ? (slider.availableHeight - diameter) / 2
                                                  : slider.visualPosition * (slider.availableHeight - diameter))
        implicitWidth: diameter
        implicitHeight: diameter

        Rectangle {
            // Shadow.
            anchors.fill: parent
            anchors.topMargin: 1.5
            anchors.bottomMargin: -1.5
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.22)
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: slider.thumbTint !== undefined ? slider.thumbTint : "white"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.12)
            scale: slider.pressed ? 1.08 : 1
            Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -4
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: slider.minimumTrackTint
            visible: slider.visualFocus
        }
    }
}
