import QtQuick
import Kestrel

// The controls at the bottom of the camera screen, stacked with spacing 12
// above 24 units of margin: the zoom bar, the capture-mode picker (hidden
// while recording) and the bottom bar. The stack's height is its implicit
// height; the screen publishes it as the store's bottom inset.
//
// A focus scope: Tab walks the controls; Space or Enter that no control
// takes (focus on the scope itself) presses the shutter.
FocusScope {
    id: controls

    property CameraStore store
    property string platformSymbol
    property color platformTint: "white"

    signal thumbnailTapped()
    signal platformTapped()

    readonly property alias model: controlsModel
    readonly property alias shutter: bottomBar.shutter

    objectName: "cameraControls"
    implicitHeight: column.implicitHeight + 24
    activeFocusOnTab: false

    CameraControlsModel {
        id: controlsModel
        store: controls.store
        history: AppServices.historyStore
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (!event.isAutoRepeat && controls.store)
                controls.store.shutterTapped()
            event.accepted = true
        }
    }

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; bottomMargin: 24 }
        spacing: 12

        ZoomBar {
            width: parent.width
            store: controls.store
            model: controlsModel
        }
        CaptureModePicker {
            anchors.horizontalCenter: parent.horizontalCenter
            model: controlsModel
            visible: !(controls.store && controls.store.isRecording)
        }
        CameraBottomBar {
            id: bottomBar
            width: parent.width
            store: controls.store
            model: controlsModel
            platformSymbol: controls.platformSymbol
            platformTint: controls.platformTint
            onThumbnailTapped: controls.thumbnailTapped()
            onPlatformTapped: controls.platformTapped()
        }
    }
}
