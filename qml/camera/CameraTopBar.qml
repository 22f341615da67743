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

    objectName: "cameraTopBar"
    implicitHeight: flash.implicitHeight + 16
    height: implicitHeight

    CameraControlsModel { id: controlsModel; store: bar.store }
    Localized { id: tr }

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
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        symbol: controlsModel.flashSymbol
        symbolOpacity: controlsModel.flash === CameraControlsModel.Off ? 0.6 : 1
        text: tr.text(controlsModel.flashTextKey)
        Accessible.name: "Flash"
        Accessible.description: "Double tap to cycle flash mode."
        // Qt 6.4 exposes no value on buttons; kept for tests and tools.
        property string accessibleValue: text
        onClicked: if (bar.store) bar.store.cycleFlash()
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
            symbol: "chevron.down"
            symbolTrailing: false
            text: tr.text(controlsModel.isPipLayout ? "camera.layout.pip" : "camera.layout.split")
            Accessible.name: text
            anchors.verticalCenter: parent.verticalCenter
            onClicked: bar.layoutTapped()
        }
    }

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
                visible: controlsModel.isPipLayout
                symbol: "rectangle.on.rectangle.badge.gearshape"
                Accessible.name: tr.text("camera.pip_settings")
                Accessible.description: "Opens picture-in-picture controls."
                onClicked: bar.pipSettingsTapped()
            }
            BarButton {
                objectName: "settingsButton"
                symbol: "gearshape"
                Accessible.name: tr.text("camera.app_settings")
                Accessible.description: "Opens app settings."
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
