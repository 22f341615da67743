import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// One settings row: the tinted icon tile, title and subtitle, and trailing
// content (a switch, a value, a chevron) in a rounded outlined card. The whole
// row is one button; Tab reaches it and Space or Enter activates it.
AbstractButton {
    id: row

    property string symbol
    property color tint: "white"
    property string title
    property string subtitle
    // How strongly the card's edge shows (toggle rows 0.3, link rows 0.1).
    property real edgeOpacity: 0.1
    default property alias trailing: content.data

    focusPolicy: Qt.StrongFocus
    implicitHeight: Math.max(64, content.implicitHeight + 28)
    padding: 14
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle

    contentItem: RowLayout {
        id: content
        spacing: 12

        Rectangle {
            Layout.preferredWidth: 36
            Layout.preferredHeight: 36
            Layout.alignment: Qt.AlignVCenter
            radius: 10
            color: Qt.rgba(row.tint.r, row.tint.g, row.tint.b, 0.16)
            Icon {
                anchors.centerIn: parent
                name: row.symbol
                size: 16
                color: row.tint
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: row.title
                color: Theme.primaryLabelColor
                font.pixelSize: 16
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                color: Theme.secondaryLabelColor
                font.pixelSize: 13
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }

    }

    background: Rectangle {
        radius: 14
        color: row.down ? Qt.rgba(1, 1, 1, Theme.dark ? 0.06 : 0.5)
                        : (row.hovered ? Qt.rgba(1, 1, 1, Theme.dark ? 0.03 : 0.35) : "transparent")
        border.width: row.visualFocus ? 2 : 1
        border.color: row.visualFocus ? Theme.themeLabelColor
                                      : Qt.rgba(Theme.themeLabelColor.r, Theme.themeLabelColor.g,
                                                Theme.themeLabelColor.b, row.edgeOpacity)
    }
}
