import QtQuick
import QtQuick.Window
import Kestrel

// The camera screen: the composed frame exactly as it is recorded, the main
// camera filling it (aspect fill) and the other camera in the
// picture-in-picture window the store places, or the split. The frame is
// shown whole at any window size, letterboxed on black: under the top bar
// and above the bottom controls when that leaves it most of its size (a
// cramped window puts the controls over its lower edge instead). The layout is kept in the frame's
// layout points (the store's frameLayoutSize) and drawn `frameScale` times
// that size, so resizing the window changes nothing in the recording. The
// screen makes its camera store once, reports the frame's layout size as the
// viewport, and hands the store the window's scene phase.
Item {
    id: screen
    objectName: "cameraScreen"

    // Made once, when the screen is complete; stays null (logged) when the
    // cameras cannot be opened.
    property CameraStore store: null

    // The main camera: the front one when it is full-screen; with one camera, that one.
    readonly property bool hasTwoCameras: store !== null && store.hasTwoCameras
    // A null layer is not false in a binding: the store picks them.
    readonly property var mainLayer: store ? store.mainPreviewLayer : AppServices.noPreviewLayer
    readonly property var pipLayer: store ? store.otherPreviewLayer : AppServices.noPreviewLayer
    readonly property bool showsSplit: viewModel.isSplit && hasTwoCameras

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
        adoptStore()
    }
    function adoptStore() {
        if (!store)
            return
        frameArea.report()
        store.updateBottomInset(0)
        screen.reportWindowState()
        // The screen with the camera: the camera goes in a circle in a lower corner.
        if (AppServices.takeScreenLayoutRequest())
            store.placePipCircleInLowerCorner()
    }

    // A camera or the microphone chosen in the settings opens at once, in a
    // new store over the new devices; a recording or stream in progress is
    // let finish and filed first.
    property bool reopenPending: false
    function reopenCameras() {
        if (store && (store.isRecording || store.isStreaming || store.unfiledCaptures > 0)) {
            reopenPending = true
            return
        }
        reopenPending = false
        const old = store
        store = null
        store = AppServices.reopenCameraStore(old, screen)
        adoptStore()
    }
    Connections {
        target: AppServices
        function onCaptureDevicesChanged() { screen.reopenCameras() }
    }
    Connections {
        target: screen.store
        enabled: screen.reopenPending
        function onIsRecordingChanged() { screen.reopenCameras() }
        function onIsStreamingChanged() { screen.reopenCameras() }
        function onUnfiledCapturesChanged() { screen.reopenCameras() }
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

    // First in the tab order, as it is first on screen; drawn over the content.
    CameraTopBar {
        id: topBar
        z: 1
        store: screen.store
        anchors { left: parent.left; right: parent.right; top: parent.top }
        // Anything else on the bar closes an open flyout, as a click on the content does.
        onPressedElsewhere: screen.viewModel.dismissFlyouts()
        onPipSettingsTapped: screen.viewModel.togglePipSettingsFlyout()
        onSettingsTapped: {
            screen.viewModel.dismissFlyouts()
            screen.viewModel.showSettingsSheet = true
        }
    }

    // Under the top bar: the cameras, the PiP window and the controls over them.
    Item {
        id: content
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: parent.bottom }
        anchors.bottomMargin: 20

        // The frame's size in layout points, and on-screen pixels per layout
        // point: fitted above the controls, all of it in view, when that keeps
        // at least 70 % of the size it would have over the whole content;
        // else the controls lie over its lower edge.
        readonly property size layoutSize: screen.store ? screen.store.frameLayoutSize : Qt.size(390, 693.33)
        // The controls' tallest height so far: the frame does not jump when
        // they shrink (the mode picker hides while recording).
        property real controlsRoom: 0
        readonly property real fitAbove: Math.min(width / layoutSize.width,
                                                  Math.max(height - controlsRoom, 1) / layoutSize.height)
        readonly property real fitAll: Math.min(width / layoutSize.width, height / layoutSize.height)
        readonly property bool controlsBelowFrame: fitAbove >= 0.7 * fitAll
        readonly property real frameScale: Math.max(controlsBelowFrame ? fitAbove : fitAll, 0.01)

        // The frame as it will be recorded, every pixel of it.
        Item {
            id: frameArea
            objectName: "framePreview"
            width: content.layoutSize.width * content.frameScale
            height: content.layoutSize.height * content.frameScale
            x: (content.width - width) / 2
            y: content.controlsBelowFrame ? (content.height - content.controlsRoom - height) / 2
                                          : (content.height - height) / 2
            clip: true
            Accessible.role: Accessible.Graphic
            Accessible.name: tr.text("Camera preview")

            // The store lays the window out in layout points; the screen only scales.
            function report() {
                if (screen.store)
                    screen.store.updateViewportSize(content.layoutSize.width, content.layoutSize.height)
            }
            Connections {
                target: screen.store
                function onFrameOrientationChanged() { frameArea.report() }
            }

            CameraPreviewItem {
                id: mainPreview
                objectName: "mainPreview"
                anchors.fill: parent
                gravity: CameraPreviewItem.AspectFill
                visible: !screen.showsSplit
                previewLayer: screen.mainLayer
            }

            // The PiP window is centred in the frame and moved by the store's offset.
            Item {
                id: pipArea
                anchors.fill: parent
                visible: !screen.showsSplit && screen.hasTwoCameras

                PipOverlay {
                    store: screen.store
                    viewModel: screen.viewModel
                    previewLayer: screen.pipLayer
                    unit: content.frameScale
                }
            }

            // The split layout, made afresh each time the store switches to it.
            Loader {
                id: splitLoader
                anchors.fill: parent
                active: screen.showsSplit
                sourceComponent: SplitLayout {
                    store: screen.store
                    mainLayer: screen.mainLayer
                    otherLayer: screen.pipLayer
                    unit: content.frameScale
                    sideBySide: screen.store !== null && screen.store.isLandscapeFrame
                }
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

        // The bottom controls, under the frame or over its lower edge.
        Item {
            id: bottomControls
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: cameraControls.implicitHeight
            onHeightChanged: content.controlsRoom = Math.max(content.controlsRoom, height)
            Component.onCompleted: content.controlsRoom = Math.max(content.controlsRoom, height)

            CameraControls {
                id: cameraControls
                anchors.fill: parent
                focus: true
                store: screen.store
                // The chosen destination's icon, in its colour; none before one is chosen.
                platformSymbol: AppServices.livePlatformStore && AppServices.livePlatformStore.selectedPlatform !== ""
                                ? "play.rectangle.fill" : ""
                platformTint: "#ff3b30"
                onPlatformTapped: if (AppServices.livePlatformStore) AppServices.livePlatformStore.showPlatformPicker = true
                onThumbnailTapped: screen.viewModel.showHistorySheet = true
            }
        }
    }

    // What the screen must say while it holds: a camera that is not
    // connected or sends no picture, a recording that takes none.
    Column {
        id: notices
        objectName: "deviceNotices"
        anchors { top: topBar.bottom; topMargin: 12; horizontalCenter: parent.horizontalCenter }
        width: Math.min(parent.width - 32, 560)
        spacing: 8

        ToastCapsule {
            objectName: "deviceNotice"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, notices.width)
            visible: text !== ""
            text: screen.store ? screen.store.deviceNotice : ""
            Accessible.role: Accessible.AlertMessage
        }
        ToastCapsule {
            objectName: "recordingNotice"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, notices.width)
            visible: text !== ""
            text: screen.store ? screen.store.recordingNotice : ""
            Accessible.role: Accessible.AlertMessage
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
