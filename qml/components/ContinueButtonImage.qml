import QtQuick

// The primary button's artwork: a warm amber-to-ember capsule with a soft
// sheen on its upper half, a hairline rim and a faint contact shadow, drawn
// in any size without stretching its round ends.
Item {
    id: art

    readonly property real radius: height / 2

    // Contact shadow: two offset, fainter copies of the capsule (no blur is
    // needed, and none is available under the software renderer).
    Rectangle {
        x: 2; y: 5
        width: parent.width - 4
        height: parent.height
        radius: art.radius
        color: "#c2410c"
        opacity: 0.10
    }
    Rectangle {
        x: 1; y: 2
        width: parent.width - 2
        height: parent.height
        radius: art.radius
        color: "#9a3412"
        opacity: 0.16
    }

    Rectangle {
        anchors.fill: parent
        radius: art.radius
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: "#f28a2e" }
            GradientStop { position: 0.55; color: "#ea6a24" }
            GradientStop { position: 1.0; color: "#d9481c" }
        }
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.18)

        Rectangle {
            x: 1
            y: 1
            width: parent.width - 2
            height: parent.height / 2
            radius: art.radius - 1
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.22) }
                GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0.0) }
            }
        }
    }
}
