import QtQuick
import QtQuick.Window
import Kestrel

// The one window. Its root is the onboarding until it has been completed,
// then the camera screen; `AppServices.root` follows the "didOnboard" preference.
// Closing it ends a stream or recording and waits until every capture is
// filed in the history (saying so); the application then quits by itself.
Window {
    id: window
    width: 390
    height: 844
    visible: true
    title: "Kestrel"
    color: "black"

    onClosing: (close) => {
        if (AppServices.isFinishingCaptures || AppServices.holdQuitForCaptures())
            close.accepted = false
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
