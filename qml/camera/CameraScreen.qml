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

    // Presentation state: the open flyout, the PiP shape and layout as named
    // values, and the idle-timer reasons held while recording or streaming.
    readonly property CameraScreenViewModel viewModel: CameraScreenViewModel {
        store: screen.store
    }

    Component.onCompleted: {
        store = AppServices.createCameraStore(screen)
        if (!store)
            return
        mainPreview.report()
        store.updateBottomInset(bottomControls.height)
        screen.viewModel.handleApplicationState(Qt.application.state)
    }
    Connections {
        target: Qt.application
        enabled: screen.store !== null
        function onStateChanged() { screen.viewModel.handleApplicationState(Qt.application.state) }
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
            visible: !screen.viewModel.isSplit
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
            visible: !screen.viewModel.isSplit

            PipOverlay {
                store: screen.store
                viewModel: screen.viewModel
                previewLayer: screen.pipLayer
            }
        }

        // The split layout, made afresh each time the store switches to it.
        Loader {
            id: splitLoader
            anchors.fill: parent
            active: screen.viewModel.isSplit
            sourceComponent: SplitLayout {
                store: screen.store
                mainLayer: screen.mainLayer
                otherLayer: screen.pipLayer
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
