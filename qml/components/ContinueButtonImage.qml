import QtQuick

// The primary button's artwork: a warm amber-to-ember capsule with a soft
// sheen on its upper half and a hairline rim, drawn at any size without
// stretching its round ends.
Item {
    id: art

    readonly property real radius: height / 2

    Rectangle {
        anchors.fill: parent
        radius: art.radius
        antialiasing: true
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: "#f28a2e" }
            GradientStop { position: 0.55; color: "#ea6a24" }
            GradientStop { position: 1.0; color: "#d9481c" }
        }

        // The sheen covers the whole capsule (a half-height rectangle could
        // not keep the capsule's corner radius) and fades out by its middle.
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: height / 2
            antialiasing: true
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.24) }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.0) }
                GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0.0) }
            }
        }
    }

    // The rim, over the sheen.
    Rectangle {
        anchors.fill: parent
        radius: art.radius
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.18)
    }
}
