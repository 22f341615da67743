import QtQuick
import QtQuick.Controls
import Kestrel

// The row under the mode picker: the history thumbnail (video, photo) or the
// live-platform button (live) on the left, the shutter in the middle, the
// camera swap on the right.
Item {
    id: bar

    property CameraStore store
    property CameraControlsModel model
    // The selected platform's symbol and tint, or none (the generic antenna).
    property string platformSymbol
    property color platformTint: "white"

    signal thumbnailTapped()
    signal platformTapped()

    readonly property alias shutter: shutterButton

    implicitHeight: shutterButton.implicitHeight + 16

    Localized { id: tr }

    AbstractButton {
        id: thumbnail
        objectName: "thumbnailButton"
        visible: bar.model !== null && bar.model.mode !== CameraControlsModel.Live
        anchors { left: parent.left; leftMargin: 28 + (56 - width) / 2; verticalCenter: parent.verticalCenter }
        width: 46
        height: 46
        opacity: bar.store && bar.store.isRecording ? 0.4 : 1
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: tr.text("Open History")
        Accessible.description: tr.text("Shows your recent captures.")
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        Behavior on opacity { NumberAnimation { duration: 200 } }

        background: GlassBackground {
            shape: GlassBackground.RoundedRect
            cornerRadius: 10
            interactive: true
            highlighted: thumbnail.down || thumbnail.hovered
            FocusRing { control: thumbnail; radius: 13 }
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: "photo"
                size: 18
                visible: image.status !== Image.Ready
            }
            Rectangle {
                // Rounds the picture's corners: the software renderer clips to rectangles only.
                anchors.fill: parent
                radius: 10
                color: "transparent"
                clip: true
                visible: image.status === Image.Ready
                Image {
                    id: image
                    anchors.fill: parent
                    source: bar.model ? bar.model.thumbnailSource : ""
                    fillMode: Image.PreserveAspectCrop
                    cache: false
                    asynchronous: true
                    sourceSize.width: 92
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.35)
                }
            }
        }
        onClicked: bar.thumbnailTapped()
    }

    GlassIconButton {
        id: platform
        objectName: "platformButton"
        visible: bar.model !== null && bar.model.mode === CameraControlsModel.Live
        anchors { left: parent.left; leftMargin: 28; verticalCenter: parent.verticalCenter }
        symbol: bar.platformSymbol !== "" ? bar.platformSymbol : "antenna.radiowaves.left.and.right"
        symbolColor: bar.platformSymbol !== "" ? bar.platformTint : "white"
        Accessible.name: tr.text("Select Live Platform")
        Accessible.description: tr.text("Choose your destination before going live.")
        onClicked: bar.platformTapped()
    }

    ShutterButton {
        id: shutterButton
        anchors.centerIn: parent
        model: bar.model
        onClicked: if (bar.store) bar.store.shutterTapped()
    }

    GlassIconButton {
        objectName: "pipSwapButton"
        // Swapping needs a second camera.
        visible: bar.store === null || bar.store.hasTwoCameras
        anchors { right: parent.right; rightMargin: 28; verticalCenter: parent.verticalCenter }
        symbol: "arrow.triangle.2.circlepath"
        Accessible.name: tr.text("Swap Cameras")
        Accessible.description: tr.text("Switches the main and picture-in-picture cameras.")
        onClicked: if (bar.store) bar.store.swapCameras()
    }
}
