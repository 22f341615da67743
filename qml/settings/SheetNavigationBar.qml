import QtQuick
import QtQuick.Controls
import Kestrel

// The top bar of a sheet's page: a leading button (close or back), the
// centred title and an optional trailing text button. Mirrors with the layout.
Item {
    id: bar

    property string title
    // "close" draws an xmark, "back" a chevron pointing to the leading side.
    property string leading: "close"
    property string leadingName
    property string trailingTitle
    property bool trailingEnabled: true
    property string trailingObjectName: "trailingButton"
    property string leadingObjectName: "leadingButton"
    // The sheets over the camera screen are always dark.
    property bool dark: Theme.dark

    signal leadingClicked()
    signal trailingClicked()

    implicitHeight: 56

    RoundIconButton {
        id: leadingButton
        objectName: bar.leadingObjectName
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        dark: bar.dark
        symbol: bar.leading === "back" ? "chevron.right" : "xmark"
        mirrorSymbol: bar.leading === "back" && !bar.LayoutMirroring.enabled
        Accessible.name: bar.leadingName
        onClicked: bar.leadingClicked()
    }

    Text {
        anchors.centerIn: parent
        width: parent.width - 2 * Math.max(leadingButton.width, trailing.width) - 48
        horizontalAlignment: Text.AlignHCenter
        text: bar.title
        color: Theme.color("primaryLabelColor", bar.dark)
        font.pixelSize: 17
        font.weight: Font.DemiBold
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Button {
        id: trailing
        objectName: bar.trailingObjectName
        visible: bar.trailingTitle.length > 0
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        enabled: bar.trailingEnabled
        focusPolicy: Qt.StrongFocus
        flat: true
        Accessible.name: bar.trailingTitle
        onClicked: bar.trailingClicked()
        contentItem: Text {
            text: bar.trailingTitle
            color: Theme.color("themeLabelColor", bar.dark)
            opacity: trailing.enabled ? (trailing.down ? 0.6 : 1) : 0.35
            font.pixelSize: 17
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 64
            implicitHeight: 36
            radius: 10
            color: "transparent"
            border.width: trailing.visualFocus ? 2 : 0
            border.color: Theme.color("themeLabelColor", bar.dark)
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Qt.rgba(Theme.color("secondaryLabelColor", bar.dark).r, Theme.color("secondaryLabelColor", bar.dark).g, Theme.color("secondaryLabelColor", bar.dark).b, 0.18)
    }
}
