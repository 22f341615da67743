import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// Covers the screen while the camera or the microphone (`kind`) cannot be
// opened. Its one button opens help: what to check, the reason the system
// gave for this device, and "Try again". When the device opens after all,
// accessGranted() is emitted and the help closes.
Rectangle {
    id: screen
    objectName: "permissionRequiredScreen"

    // "camera" or "microphone".
    property string kind
    signal accessGranted()

    readonly property bool isMicrophone: kind === "microphone"
    readonly property LanguageManager languages: AppServices.languageManager
    readonly property bool helpOpen: help.visible
    readonly property DeviceAccessModel access: deviceAccess

    function text(key) {
        return languages.refreshID, languages.localized(key)
    }
    function openHelp() {
        deviceAccess.check()
        if (deviceAccess.granted)
            accessGranted()
        else
            help.open()
    }

    color: Theme.onboardingBackgroundColor
    LayoutMirroring.enabled: languages.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Eats clicks meant for what lies underneath.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: (wheel) => wheel.accepted = true }

    DeviceAccessModel {
        id: deviceAccess
        kind: screen.kind
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        anchors.topMargin: 64
        anchors.bottomMargin: 36
        spacing: 16

        Item { Layout.fillHeight: true }
        OnboardingArt {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(300, parent.width)
            Layout.preferredHeight: Layout.preferredWidth * 0.8
            name: "deviceAccess"
            symbol: screen.isMicrophone ? "waveform.badge.mic" : "video.fill"
        }
        Text {
            objectName: "permissionTitle"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: screen.text(screen.isMicrophone ? "onboarding.permission.microphone_title"
                                                  : "onboarding.permission.camera_title")
            color: Theme.primaryLabelColor
            font.pixelSize: 28
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            text: screen.text(screen.isMicrophone ? "onboarding.permission.microphone_message"
                                                  : "onboarding.permission.camera_message")
            color: Theme.secondaryLabelColor
            font.pixelSize: 16
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Item { Layout.fillHeight: true }
        PrimaryButton {
            objectName: "permissionHelpButton"
            Layout.fillWidth: true
            title: screen.text(screen.isMicrophone ? "onboarding.permission.allow_microphone"
                                                   : "onboarding.permission.allow_camera")
            onClicked: screen.openHelp()
        }
    }

    Dialog {
        id: help
        objectName: "permissionHelp"
        parent: screen
        anchors.centerIn: parent
        width: Math.min(screen.width - 40, 420)
        modal: true
        padding: 22
        topPadding: 22
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle {
            radius: 20
            color: Theme.primaryBackgroundColor
            border.width: 1
            border.color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g, Theme.secondaryLabelColor.b, 0.2)
        }
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

        contentItem: ColumnLayout {
            spacing: 12
            Accessible.role: Accessible.Dialog
            Accessible.name: screen.text("onboarding.permission.help_title")
            Text {
                Layout.fillWidth: true
                text: screen.text("onboarding.permission.help_title")
                color: Theme.primaryLabelColor
                font.pixelSize: 20
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                Layout.fillWidth: true
                text: screen.text("onboarding.permission.help_message")
                color: Theme.secondaryLabelColor
                font.pixelSize: 15
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Rectangle {
                Layout.fillWidth: true
                visible: deviceAccess.reason.length > 0
                implicitHeight: reasonColumn.implicitHeight + 24
                radius: 12
                color: Qt.rgba(1, 0.49, 0.03, 0.1)
                border.width: 1
                border.color: Qt.rgba(1, 0.49, 0.03, 0.35)
                ColumnLayout {
                    id: reasonColumn
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 4
                    Text {
                        text: screen.text("onboarding.permission.reason")
                        color: Theme.themeLabelColor
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        font.capitalization: Font.AllUppercase
                    }
                    Text {
                        objectName: "permissionReason"
                        Layout.fillWidth: true
                        text: deviceAccess.reason
                        color: Theme.primaryLabelColor
                        font.pixelSize: 14
                        font.family: "monospace"
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        horizontalAlignment: Text.AlignLeft
                        Accessible.name: text
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 10
                Button {
                    id: closeHelp
                    objectName: "permissionHelpClose"
                    Layout.fillWidth: true
                    focusPolicy: Qt.StrongFocus
                    text: screen.text("common.close")
                    Accessible.name: text
                    onClicked: help.close()
                    contentItem: Text {
                        text: closeHelp.text
                        color: Theme.primaryLabelColor
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitHeight: 46
                        radius: 23
                        color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                       Theme.secondaryLabelColor.b, closeHelp.down ? 0.28 : 0.16)
                        border.width: closeHelp.visualFocus ? 2 : 0
                        border.color: Theme.themeLabelColor
                    }
                }
                PrimaryButton {
                    objectName: "permissionTryAgain"
                    Layout.fillWidth: true
                    implicitWidth: 120
                    implicitHeight: 46
                    title: screen.text("onboarding.permission.try_again")
                    onClicked: {
                        deviceAccess.check()
                        if (deviceAccess.granted) {
                            help.close()
                            screen.accessGranted()
                        }
                    }
                }
            }
        }
    }
}
