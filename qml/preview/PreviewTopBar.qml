import QtQuick
import QtQuick.Controls
import Kestrel

// The previews' title bar: a blank 35 × 35 balancing the close button, the
// title (semibold, white, one line, shrinking to 0.7 of its size before it
// elides) and the close button. 16 px side and 10 px vertical padding.
Item {
    id: bar

    property string title
    property string closeLabel: "Close"
    signal closeRequested()

    implicitHeight: 35 + 20
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Localized { id: tr }

    Item {
        id: placeholder
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        width: 35
        height: 35
    }

    Text {
        objectName: "previewTitle"
        anchors { left: placeholder.right; right: closeButton.left; leftMargin: 8; rightMargin: 8; verticalCenter: parent.verticalCenter }
        height: 35
        text: bar.title
        color: "white"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 12
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    AbstractButton {
        id: closeButton
        objectName: "previewCloseButton"
        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        width: 35
        height: 35
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: bar.closeLabel
        Accessible.description: tr.text("preview.close.description")
        onClicked: bar.closeRequested()
        Keys.onReturnPressed: bar.closeRequested()
        Keys.onEnterPressed: bar.closeRequested()
        background: Rectangle {
            radius: width / 2
            color: closeButton.down ? Qt.rgba(1, 1, 1, 0.28) : closeButton.hovered ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(1, 1, 1, 0.12)
            border.width: closeButton.visualFocus ? 2 : 0
            border.color: Theme.color("themeLabelColor", true)
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: "xmark"
                size: 16
                color: "white"
            }
        }
    }
}
