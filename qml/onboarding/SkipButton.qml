import QtQuick
import QtQuick.Controls
import Kestrel

// A countdown ring for `loadingDelay` seconds, then the skip control (the
// word, or an xmark with `showXmark`), scaling and fading in. The countdown
// starts again each time the button is shown.
Item {
    id: skip

    property real loadingDelay: 0.2
    property bool showXmark: false
    property bool isLoading: true
    // The page shows this button: each time it turns true the countdown restarts.
    property bool active: true

    signal skipped()

    function text(key) {
        const languages = AppServices.languageManager
        return languages.refreshID, languages.localized(key)
    }

    implicitWidth: Math.max(countdown.implicitWidth, button.implicitWidth)
    implicitHeight: Math.max(countdown.implicitHeight, button.implicitHeight)

    onActiveChanged: if (active) isLoading = true

    CircularCountdown {
        id: countdown
        objectName: "skipCountdown"
        anchors.centerIn: parent
        visible: skip.isLoading && skip.active
        duration: skip.loadingDelay
        size: 20
        lineWidth: 2
        trackColor: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g, Theme.secondaryLabelColor.b, 0.25)
        progressColor: Theme.secondaryLabelColor
        onFinished: skip.isLoading = false
    }

    Button {
        id: button
        objectName: "skipButton"
        anchors.centerIn: parent
        visible: opacity > 0
        enabled: !skip.isLoading
        opacity: skip.isLoading ? 0 : 1
        scale: skip.isLoading ? 0.6 : 1
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
        Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
        focusPolicy: Qt.StrongFocus
        flat: true
        Accessible.name: skip.text(skip.showXmark ? "common.close" : "common.skip")
        onClicked: skip.skipped()
        contentItem: Item {
            implicitWidth: skip.showXmark ? 24 : label.implicitWidth
            implicitHeight: 24
            Text {
                id: label
                anchors.centerIn: parent
                visible: !skip.showXmark
                text: skip.text("common.skip")
                color: Theme.secondaryLabelColor
                font.pixelSize: 16
                font.bold: true
            }
            Icon {
                anchors.centerIn: parent
                visible: skip.showXmark
                name: "xmark"
                size: 16
                color: Theme.secondaryLabelColor
            }
        }
        background: Rectangle {
            implicitWidth: 56
            implicitHeight: 34
            radius: 17
            color: button.hovered ? Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                            Theme.secondaryLabelColor.b, 0.14) : "transparent"
            border.width: button.visualFocus ? 2 : 0
            border.color: Theme.themeLabelColor
        }
    }
}
