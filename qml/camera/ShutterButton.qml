import QtQuick
import QtQuick.Controls
import Kestrel

// The shutter: a white ring (line width 5, opacity 0.9) in a 78 × 78 frame
// around a centre that shows the mode: photo a white disc of 64, video and
// live a red disc of 64 at 0.8 when idle and an opaque red disc of 46 while
// recording. Look changes and presses spring.
AbstractButton {
    id: shutter

    property CameraControlsModel model

    readonly property int look: model ? model.shutterLook : CameraControlsModel.RedDot
    readonly property bool active: look === CameraControlsModel.RedSquare

    objectName: model ? model.shutterIdentifier : "recordButton"
    Accessible.role: Accessible.Button
    Accessible.name: model ? tr.text(model.shutterLabel) : ""
    Accessible.description: model ? tr.text(model.shutterHint) : ""

    Localized { id: tr }
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    implicitWidth: 78
    implicitHeight: 78
    padding: 0

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2.5
            radius: width / 2
            color: "transparent"
            border.width: 5
            border.color: Qt.rgba(1, 1, 1, 0.9)
        }
        FocusRing { control: shutter }
    }
    contentItem: Item {
        Rectangle {
            id: centre
            anchors.centerIn: parent
            readonly property real side: shutter.active ? 46 : 64
            width: side
            height: side
            radius: width / 2
            color: shutter.look === CameraControlsModel.White ? "white" : "#ff3b30"
            opacity: shutter.look === CameraControlsModel.RedDot ? 0.8 : 1
            scale: shutter.down ? 0.88 : 1
            Behavior on width { SpringAnimation { spring: 6; damping: 0.55; epsilon: 0.2 } }
            Behavior on height { SpringAnimation { spring: 6; damping: 0.55; epsilon: 0.2 } }
            Behavior on scale { SpringAnimation { spring: 6; damping: 0.45; epsilon: 0.005 } }
            Behavior on color { ColorAnimation { duration: 180 } }
            Behavior on opacity { NumberAnimation { duration: 180 } }
        }
    }
}
