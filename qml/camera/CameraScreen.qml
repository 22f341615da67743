import QtQuick
import QtQuick.Window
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

    // Right-to-left languages mirror the bars and the flyouts, as the
    // platform would; the pictures and the PiP window's place do not mirror.
    LayoutMirroring.enabled: AppServices.languageManager ? AppServices.languageManager.layoutDirection === Qt.RightToLeft : false
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        store = AppServices.createCameraStore(screen)
        if (!store)
            return
        mainPreview.report()
        store.updateBottomInset(bottomControls.height)
        screen.reportWindowState()
    }

    // The window's state as the store's scene phase: shown (focused or not)
    // is active, minimised is the background.
    readonly property bool windowMinimized: Window.window !== null && Window.window.visibility === Window.Minimized
    function reportWindowState() {
        if (store)
            viewModel.handleWindowState(Qt.application.state, windowMinimized)
    }
    onWindowMinimizedChanged: reportWindowState()
    Connections {
        target: Qt.application
        enabled: screen.store !== null
        function onStateChanged() { screen.reportWindowState() }
    }

    // Under the top bar: the cameras, the PiP window and the controls over them.
    Item {
        id: content
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: parent.bottom }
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

        // While a flyout is open, a click anywhere else on the content closes it.
        MouseArea {
            id: tapCatcher
            objectName: "flyoutTapCatcher"
            anchors.fill: parent
            z: 2
            visible: screen.viewModel.anyFlyoutOpen
            acceptedButtons: Qt.AllButtons
            onPressed: screen.viewModel.dismissFlyouts()
            onWheel: wheel => wheel.accepted = true
        }

        // The flyouts, trailing-aligned at the top trailing corner; only the
        // open one is shown and takes room.
        Column {
            id: flyoutColumn
            objectName: "flyoutColumn"
            z: 3
            anchors { right: parent.right; rightMargin: 12; top: parent.top; topMargin: 8 }
            spacing: 8

            PipFlyoutModel { id: flyoutModel; store: screen.store }

            PipSettingsFlyout {
                anchors.right: parent.right
                model: flyoutModel
                shown: screen.viewModel.flyout === CameraScreenViewModel.PipSettings
                onRequestShapePicker: screen.viewModel.openFlyout(CameraScreenViewModel.Shape)
                onRequestOpacity: screen.viewModel.openFlyout(CameraScreenViewModel.Opacity)
                onRequestBorderWidth: screen.viewModel.openFlyout(CameraScreenViewModel.BorderWidth)
                onRequestBorderColor: screen.viewModel.openFlyout(CameraScreenViewModel.BorderColor)
            }
            PipShapeFlyout {
                anchors.right: parent.right
                model: flyoutModel
                shown: screen.viewModel.flyout === CameraScreenViewModel.Shape
                onAutoHidden: screen.closeFlyout(CameraScreenViewModel.Shape)
            }
            PipOpacityFlyout {
                anchors.right: parent.right
                model: flyoutModel
                shown: screen.viewModel.flyout === CameraScreenViewModel.Opacity
                onAutoHidden: screen.closeFlyout(CameraScreenViewModel.Opacity)
            }
            PipBorderWidthFlyout {
                anchors.right: parent.right
                model: flyoutModel
                shown: screen.viewModel.flyout === CameraScreenViewModel.BorderWidth
                onAutoHidden: screen.closeFlyout(CameraScreenViewModel.BorderWidth)
            }
            PipBorderColorFlyout {
                anchors.right: parent.right
                model: flyoutModel
                shown: screen.viewModel.flyout === CameraScreenViewModel.BorderColor
                onAutoHidden: screen.closeFlyout(CameraScreenViewModel.BorderColor)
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
                onPlatformTapped: if (AppServices.livePlatformStore) AppServices.livePlatformStore.showPlatformPicker = true
                onThumbnailTapped: screen.viewModel.showHistorySheet = true
            }
        }
    }

    CameraTopBar {
        id: topBar
        store: screen.store
        anchors { left: parent.left; right: parent.right; top: parent.top }
        onPipSettingsTapped: screen.viewModel.togglePipSettingsFlyout()
        onSettingsTapped: {
            screen.viewModel.dismissFlyouts()
            screen.viewModel.showSettingsSheet = true
        }
    }

    // A flyout that closes itself leaves the others alone.
    function closeFlyout(flyout) {
        if (viewModel.flyout === flyout)
            viewModel.dismissFlyouts()
    }

    // Escape closes the open flyout; the usual preferences shortcut opens settings.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: screen.viewModel.anyFlyoutOpen
        onActivated: screen.viewModel.dismissFlyouts()
    }
    Shortcut {
        sequences: [StandardKey.Preferences, "Ctrl+,"]
        onActivated: {
            screen.viewModel.dismissFlyouts()
            screen.viewModel.showSettingsSheet = true
        }
    }

    // The shutter's darkening flash over everything.
    Rectangle {
        objectName: "shutterFlash"
        anchors.fill: parent
        color: "black"
        opacity: screen.store && screen.store.shutterFlashVisible ? 0.75 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    // The previews, sheets, alerts and toast presented over the screen.
    CameraSheets {
        store: screen.store
        viewModel: screen.viewModel
    }
}
