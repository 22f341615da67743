import QtQuick
import QtQuick.Controls
import Kestrel

// The bar over the top of the camera screen: the flash toggle at the leading
// edge, the PiP settings and app settings buttons in one capsule at the
// trailing edge, and centred the recording timer (while recording) and the
// layout button. The sheets and menus these open belong to the screen; the
// bar only reports the taps.
Item {
    id: bar

    property CameraStore store

    signal pipSettingsTapped()
    signal settingsTapped()
    signal layoutTapped()
    // A press on the bar that opens nothing of the screen's (its background,
    // the flash, the layout button).
    signal pressedElsewhere()

    objectName: "cameraTopBar"
    implicitHeight: flash.implicitHeight + 16
    height: implicitHeight

    CameraControlsModel { id: controlsModel; store: bar.store }
    Localized { id: tr }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: bar.pressedElsewhere()
    }

    component BarButton: AbstractButton {
        id: barButton
        property string symbol
        padding: 8
        implicitWidth: glyph.implicitWidth + 2 * padding
        implicitHeight: implicitWidth
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(1, 1, 1, barButton.down ? 0.2 : (barButton.hovered ? 0.1 : 0))
            FocusRing { control: barButton }
        }
        contentItem: Item {
            Icon { id: glyph; anchors.centerIn: parent; name: barButton.symbol; size: 18 }
        }
    }

    CapsuleTextButton {
        id: flash
        objectName: "flashToggleButton"
        // Only a camera with a torch has a flash to switch.
        visible: bar.store !== null && bar.store.hasTorch
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        symbol: controlsModel.flashSymbol
        symbolOpacity: controlsModel.flash === CameraControlsModel.Off ? 0.6 : 1
        text: tr.text(controlsModel.flashTextKey)
        Accessible.name: tr.text("Flash")
        // Buttons have no value for a screen reader: the mode leads the description.
        Accessible.description: text + ". " + tr.text("Double tap to cycle flash mode.")
        onClicked: {
            bar.pressedElsewhere()
            if (bar.store)
                bar.store.cycleFlash()
        }
    }

    Row {
        anchors { horizontalCenter: parent.horizontalCenter; verticalCenter: parent.verticalCenter }
        spacing: 8
        RecordingTimerCapsule {
            objectName: "recordingTimer"
            visible: bar.store !== null && bar.store.isRecording && bar.store.recordingTimeText !== ""
            timeText: bar.store ? bar.store.recordingTimeText : ""
            anchors.verticalCenter: parent.verticalCenter
        }
        CapsuleTextButton {
            id: layoutButton
            objectName: "layoutButton"
            // Layouts arrange two pictures; with one camera there is nothing
            // to arrange, unless the screen can join it.
            visible: bar.store === null || bar.store.hasTwoCameras || AppServices.screenCaptureAvailable
            symbol: "chevron.down"
            symbolTrailing: false
            symbolRotation: layoutOptions.opened ? 180 : 0
            text: tr.text(controlsModel.isPipLayout ? "camera.layout.pip" : "camera.layout.split")
            Accessible.name: text
            anchors.verticalCenter: parent.verticalCenter
            onClicked: {
                bar.pressedElsewhere()
                bar.layoutTapped()
                layoutOptions.open()
            }
        }
    }

    // The "Camera Layout" choice under the layout button: one entry per
    // layout, the current one checked. Escape or a click outside cancels.
    Popup {
        id: layoutOptions
        objectName: "cameraLayoutDialog"
        parent: layoutButton
        x: (layoutButton.width - width) / 2
        y: layoutButton.height + 8
        width: 236
        padding: 8
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: (bar.store !== null && !bar.store.hasTwoCameras ? screenOption
                   : controlsModel.isPipLayout ? pipOption : splitOption).forceActiveFocus(Qt.TabFocusReason)

        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.InOutQuad }
            NumberAnimation { property: "scale"; from: 0.95; to: 1; duration: 150; easing.type: Easing.InOutQuad }
        }
        exit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120; easing.type: Easing.InOutQuad }
        }

        // The card is drawn by the content, not as the popup's background:
        // drawn as a background, the picture-in-picture window showed
        // through it (the choices themselves stayed on top).
        background: null
        contentItem: Item {
            implicitWidth: choices.implicitWidth
            implicitHeight: choices.implicitHeight
            Item {
                anchors.fill: parent
                anchors.margins: -layoutOptions.padding
                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 4
                    anchors.bottomMargin: -4
                    radius: 14
                    color: Qt.rgba(0, 0, 0, 0.3)
                }
                GlassBackground {
                    anchors.fill: parent
                    shape: GlassBackground.RoundedRect
                    cornerRadius: 14
                    // Dense enough that the pictures behind never hide the choices.
                    material: GlassBackground.UltraThickMaterial
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.15)
                }
            }
            Column {
                id: choices
                width: parent.width
                spacing: 2
                Accessible.role: Accessible.Dialog
                Accessible.name: tr.text("Camera Layout")
                Text {
                    width: parent.width
                    text: tr.text("Camera Layout")
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    topPadding: 4
                    bottomPadding: 6
                }
                Repeater {
                    // In the layouts' declaration order: split, then PiP.
                    model: [false, true]
                    FlyoutRowButton {
                        id: option
                        required property bool modelData
                        visible: bar.store === null || bar.store.hasTwoCameras
                        readonly property bool current: controlsModel.isPipLayout === modelData
                        objectName: modelData ? "layoutOptionPip" : "layoutOptionSplit"
                        width: parent.width
                        padding: 10
                        text: tr.text(modelData ? "camera.layout.picture_in_picture" : "camera.layout.split_camera")
                        Accessible.name: text
                        Accessible.checkable: true
                        Accessible.checked: current
                        Component.onCompleted: if (modelData) pipOption = option; else splitOption = option
                        onClicked: {
                            controlsModel.isPipLayout = modelData
                            layoutOptions.close()
                        }
                        contentItem: Item {
                            implicitHeight: 20
                            Row {
                                spacing: 10
                                anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                                Icon {
                                    name: option.modelData ? "rectangle.on.rectangle" : "rectangle.split.1x2"
                                    size: 15
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    text: option.text
                                    color: "white"
                                    font.pixelSize: 15
                                    font.weight: option.current ? Font.DemiBold : Font.Normal
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                            Icon {
                                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                                name: "checkmark"
                                size: 14
                                color: Theme.themeLabelColor
                                visible: option.current
                            }
                        }
                    }
                }
                // The commonest desktop set-up in one click: the screen as the
                // main picture, the camera in a circle in a lower corner, a
                // landscape frame.
                FlyoutRowButton {
                    id: screenOption
                    objectName: "layoutOptionScreenWithCamera"
                    visible: AppServices.screenCaptureAvailable
                    width: parent.width
                    padding: 10
                    text: tr.text("camera.layout.screen_with_camera")
                    Accessible.name: text
                    Accessible.description: tr.text("camera.layout.screen_with_camera.description")
                    onClicked: {
                        layoutOptions.close()
                        AppServices.useScreenWithCamera()
                    }
                    contentItem: Row {
                        spacing: 10
                        Icon {
                            name: "square.on.circle"
                            size: 15
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: screenOption.text
                            color: "white"
                            font.pixelSize: 15
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
    property Item pipOption
    property Item splitOption

    Item {
        id: trailing
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        width: trailingRow.implicitWidth + 8
        height: trailingRow.implicitHeight + 4
        GlassBackground {
            anchors.fill: parent
            shape: GlassBackground.Capsule
        }
        Row {
            id: trailingRow
            anchors.centerIn: parent
            spacing: 4

            BarButton {
                objectName: "pipSettingsButton"
                visible: controlsModel.isPipLayout && (bar.store === null || bar.store.hasTwoCameras)
                symbol: "rectangle.on.rectangle.badge.gearshape"
                Accessible.name: tr.text("camera.pip_settings")
                Accessible.description: tr.text("Opens picture-in-picture controls.")
                onClicked: bar.pipSettingsTapped()
            }
            BarButton {
                objectName: "settingsButton"
                symbol: "gearshape"
                Accessible.name: tr.text("camera.app_settings")
                Accessible.description: tr.text("Opens app settings.")
                onClicked: bar.settingsTapped()
            }
        }
    }

    // While streaming, under the flash toggle at the leading edge.
    LiveBadge {
        objectName: "liveBadge"
        visible: bar.store !== null && bar.store.isStreaming
        x: 16
        y: bar.height + 12
    }
}
