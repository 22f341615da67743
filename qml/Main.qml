import QtQuick
import QtQuick.Window
import Kestrel

// The one window. Its root is the onboarding until it has been completed,
// then the camera screen; `AppServices.root` follows the "didOnboard" preference.
Window {
    id: window
    width: 390
    height: 844
    visible: true
    title: "Kestrel"
    color: "black"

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
}
