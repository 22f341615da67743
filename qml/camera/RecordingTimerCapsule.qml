import QtQuick
import Kestrel

// The elapsed recording time beside a blinking red dot, on glass.
Item {
    id: capsule

    property string timeText

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12
    Accessible.role: Accessible.StaticText
    Accessible.name: timeText

    GlassBackground {
        anchors.fill: parent
        shape: GlassBackground.Capsule
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            objectName: "recordingDot"
            width: 8
            height: 8
            radius: 4
            color: "#ff3b30"
            anchors.verticalCenter: parent.verticalCenter
            SequentialAnimation on opacity {
                running: capsule.visible
                loops: Animation.Infinite
                NumberAnimation { from: 1; to: 0.3; duration: 800; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 0.3; to: 1; duration: 800; easing.type: Easing.InOutQuad }
            }
        }
        Text {
            objectName: "recordingTimeText"
            text: capsule.timeText
            color: "white"
            font.pixelSize: 16
            font.weight: Font.DemiBold
            font.family: "monospace"
                anchors.verticalCenter: parent.verticalCenter
        }
    }
}
