import QtQuick
import Kestrel

// "LIVE" on a red capsule with a pulsing white dot, shown while streaming.
Item {
    id: badge

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12

    Localized { id: tr }
    Accessible.role: Accessible.StaticText
    Accessible.name: tr.text("camera.live")

    // Shadow: black at 0.25, about 8 units soft, 2 down.
    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * 2
            x: -spread; y: 2 - spread
            width: badge.width + 2 * spread
            height: badge.height + 2 * spread
            radius: height / 2
            color: "black"
            opacity: 0.08
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(1, 0.23, 0.19, 0.92)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            id: dot
            objectName: "liveDot"
            width: 6
            height: 6
            radius: 3
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
            SequentialAnimation on opacity {
                running: badge.visible
                loops: Animation.Infinite
                NumberAnimation { from: 1; to: 0.6; duration: 900; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 0.6; to: 1; duration: 900; easing.type: Easing.InOutQuad }
            }
            SequentialAnimation on scale {
                running: badge.visible
                loops: Animation.Infinite
                NumberAnimation { from: 1.2; to: 0.8; duration: 900; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 0.8; to: 1.2; duration: 900; easing.type: Easing.InOutQuad }
            }
        }
        Text {
            text: tr.text("camera.live")
            color: "white"
            font.pixelSize: 12
            font.weight: Font.Bold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
