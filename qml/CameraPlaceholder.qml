import QtQuick

// Stands in for the camera screen until it is built. Dark colour scheme.
Rectangle {
    objectName: "cameraScreen"
    color: "black"

    Rectangle {
        anchors.fill: parent
        anchors.margins: 12
        radius: 24
        color: "#1c1c1e"
        Text {
            anchors.centerIn: parent
            text: "Camera"
            color: "white"
            font.pixelSize: 22
        }
    }
}
