import QtQuick

// A hairline between rows of a panel over the camera previews.
Rectangle {
    implicitWidth: 200
    implicitHeight: 1
    color: Qt.rgba(1, 1, 1, 0.25)

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0.24, 0.24, 0.26, 0.29)
    }
}
