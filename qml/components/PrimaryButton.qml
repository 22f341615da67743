import QtQuick
import QtQuick.Controls
import Kestrel

// The call to action: `title` across the full width on the primary-button
// artwork, or a busy indicator in `foregroundColor` while `isLoading`. The
// button is disabled while `isDisabled` or `isLoading`. Pressed it dims to
// 0.85 and shrinks to 0.98; disabled it shows at 0.6 (0.12 s, ease-out).
Button {
    id: button

    property string title
    property bool isLoading: false
    property bool isDisabled: false
    property color foregroundColor: Theme.primaryButtonLabelColor

    function localized(key) {
        const languages = AppServices.languageManager
        return languages.refreshID, languages.localized(key)
    }

    text: title
    enabled: !isDisabled && !isLoading
    implicitHeight: 56
    implicitWidth: Math.max(220, implicitContentWidth + leftPadding + rightPadding)
    horizontalPadding: 24
    verticalPadding: 0
    focusPolicy: Qt.StrongFocus

    opacity: isDisabled ? 0.6 : (down ? 0.85 : 1)
    scale: down ? 0.98 : 1
    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: localized(enabled ? "common.primary_action" : "common.disabled")

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Text {
            id: label
            anchors.fill: parent
            visible: !button.isLoading
            text: button.title
            color: button.foregroundColor
            font.pixelSize: 17
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 28
            height: 28
            padding: 0
            running: button.isLoading
            visible: button.isLoading
            palette.dark: button.foregroundColor
            Accessible.ignored: true
        }
    }

    background: Item {
        ContinueButtonImage {
            anchors.fill: parent
        }
        // Keyboard focus ring, outside the capsule.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -4
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.themeLabelColor
            visible: button.visualFocus
        }
    }
}
