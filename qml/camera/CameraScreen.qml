import QtQuick
import Kestrel

// The camera screen: the main camera full-screen (aspect fill) and the other
// camera in the picture-in-picture window the store places. The screen makes
// its camera store once, reports the viewport and the bottom controls' height
// to it, and hands it the window's scene phase.
// The window behind it is black; the screen draws nothing of its own under
// the main camera, which covers it.
Item {
    id: screen
    objectName: "cameraScreen"

    // Made once, when the screen is complete; stays null (logged) when the
    // cameras cannot be opened.
    property CameraStore store: null

    // The main camera: the front one when it is full-screen.
    readonly property var mainLayer: store ? (store.isFrontFullScreen ? store.frontPreviewLayer : store.backPreviewLayer) : null
    readonly property var pipLayer: store ? (store.isFrontFullScreen ? store.backPreviewLayer : store.frontPreviewLayer) : null

    // CameraStore.ScenePhase: background 0, inactive 1, active 2.
    function scenePhase(state) {
        switch (state) {
        case Qt.ApplicationActive: return 2
        case Qt.ApplicationInactive: return 1
        default: return 0
        }
    }

    Component.onCompleted: {
        store = AppServices.createCameraStore(screen)
        if (!store)
            return
        mainPreview.report()
        store.updateBottomInset(bottomControls.height)
        store.handleScenePhase(scenePhase(Qt.application.state))
    }
    Connections {
        target: Qt.application
        enabled: screen.store !== null
        function onStateChanged() { screen.store.handleScenePhase(screen.scenePhase(Qt.application.state)) }
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.bottomMargin: 20

        CameraPreviewItem {
            id: mainPreview
            objectName: "mainPreview"
            anchors.fill: parent
            gravity: CameraPreviewItem.AspectFill
            previewLayer: screen.mainLayer

            function report() {
                if (screen.store && width > 0 && height > 0)
                    screen.store.updateViewportSize(width, height)
            }
            onWidthChanged: report()
            onHeightChanged: report()
        }

        // The area above the bottom controls; the PiP window is centred in it
        // and moved by the store's offset.
        Item {
            id: pipArea
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: Math.max(parent.height - (screen.store ? screen.store.bottomInset : 0), 1)

            Item {
                id: pipWindow
                objectName: "pipWindow"
                readonly property real size: screen.store ? screen.store.pipSize : 200
                // CameraStore.PipShape: circle 0, square 1, portrait 2 (9 : 16).
                readonly property int shape: screen.store ? screen.store.pipShape : 2
                readonly property real cornerRadius: shape === 0 ? size / 2 : 12
                readonly property size offset: screen.store ? screen.store.pipOffset : Qt.size(0, 0)

                width: shape === 2 ? size * 0.5625 : size
                height: size
                x: (pipArea.width - width) / 2 + offset.width
                y: (pipArea.height - height) / 2 + offset.height
                visible: pipPreview.hasFrame
                Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

                // Shadow: black at 0.33 spread over about 5 units.
                Repeater {
                    model: 3
                    Rectangle {
                        required property int index
                        readonly property real spread: (index + 1) * 1.7
                        x: -spread; y: -spread
                        width: pipWindow.width + 2 * spread
                        height: pipWindow.height + 2 * spread
                        radius: pipWindow.cornerRadius + spread
                        color: "black"
                        opacity: 0.11
                    }
                }

                CameraPreviewItem {
                    id: pipPreview
                    objectName: "pipPreview"
                    anchors.fill: parent
                    gravity: CameraPreviewItem.AspectFill
                    previewLayer: screen.pipLayer
                    radius: pipWindow.cornerRadius
                    opacity: screen.store ? screen.store.pipOpacity : 1
                }

                Rectangle {
                    anchors.fill: parent
                    color: "transparent"
                    radius: pipWindow.cornerRadius
                    border.width: screen.store ? screen.store.pipBorderWidth : 0
                    border.color: screen.store ? screen.store.pipBorderColor : "white"
                }
            }
        }

        // Space kept for the bottom controls; its height is the store's bottom inset.
        Item {
            id: bottomControls
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: cameraControls.implicitHeight
            onHeightChanged: if (screen.store) screen.store.updateBottomInset(height)

            CameraControls {
                id: cameraControls
                anchors.fill: parent
                focus: true
                store: screen.store
            }
        }
    }

    CameraTopBar { store: screen.store; anchors { left: parent.left; right: parent.right; top: parent.top } }
}
