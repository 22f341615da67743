import QtQuick
import QtQuick.Window
import Kestrel

// The one window. Its root is the onboarding until it has been completed,
// then the camera screen; `AppServices.root` follows the "didOnboard" preference.
// Closing it ends a stream or recording and waits until every capture is
// filed in the history (saying so); the application then quits by itself.
// It opens where and as large as it was last closed, else 390 × 844 or as
// tall as the screen allows; it can be resized down to its minimum, and F11
// toggles full screen.
Window {
    id: window
    width: 390
    height: 844
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: "Kestrel"
    color: "black"

    Component.onCompleted: {
        const saved = AppServices.savedWindowGeometry()
        const availableWidth = Screen.desktopAvailableWidth
        const availableHeight = Screen.desktopAvailableHeight
        if (saved.width > 0 && saved.height > 0) {
            width = availableWidth > 0 ? Math.min(saved.width, availableWidth) : saved.width
            height = availableHeight > 0 ? Math.min(saved.height, availableHeight) : saved.height
            // The place only when the window would still be on the desktop.
            if (availableWidth <= 0 || (saved.x >= 0 && saved.y >= 0 && saved.x + 100 < availableWidth
                                        && saved.y + 100 < availableHeight)) {
                x = saved.x
                y = saved.y
            }
        } else if (availableHeight > 0 && availableHeight < height + 48) {
            height = Math.max(minimumHeight, availableHeight - 48)
        }
    }

    function rememberGeometry() {
        if (visibility === Window.Windowed)
            AppServices.saveWindowGeometry(Qt.rect(x, y, width, height))
    }

    onClosing: (close) => {
        rememberGeometry()
        if (AppServices.isFinishingCaptures || AppServices.holdQuitForCaptures())
            close.accepted = false
    }

    Shortcut {
        sequence: "F11"
        context: Qt.ApplicationShortcut
        onActivated: {
            if (window.visibility === Window.FullScreen) {
                window.showNormal()
            } else {
                window.rememberGeometry()
                window.showFullScreen()
            }
        }
    }

    Loader {
        id: root
        objectName: "rootLoader"
        // The screen inside takes the keyboard (the camera screen: Space is the shutter).
        focus: true
        anchors.fill: parent
        sourceComponent: AppServices.root.didOnboard ? cameraScreen : onboarding
    }

    Component {
        id: onboarding
        OnboardingScreen {
            onFinished: AppServices.root.didOnboard = true
        }
    }

    Component {
        id: cameraScreen
        CameraScreen {}
    }

    Localized { id: tr }

    // Quitting waits for the captures still being filed.
    Rectangle {
        objectName: "finishingCapturesCover"
        anchors.fill: parent
        visible: AppServices.isFinishingCaptures
        color: "#cc000000"
        // Takes every click and key while it shows.
        MouseArea { anchors.fill: parent }
        Text {
            anchors.centerIn: parent
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: "white"
            font.pixelSize: 17
            text: tr.text("history.saving_before_quit")
        }
    }

    // Recordings a previous run left behind were filed at this launch.
    AlertDialog {
        objectName: "recoveryAlert"
        open: AppServices.recoveryNotice !== ""
        title: tr.text("history.title")
        message: AppServices.recoveryNotice
        defaultText: tr.text("common.ok")
        onClosed: AppServices.dismissRecoveryNotice()
    }
}
