import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// What Kestrel keeps and where, one row each: the name, the place (a path,
// selectable, or the keyring) and a button that shows the folder in the file
// manager. Used by the help and the privacy statement.
ColumnLayout {
    id: list

    required property InfoPage page

    Layout.fillWidth: true
    spacing: 0

    Repeater {
        model: list.page.viewModel.storedData

        ColumnLayout {
            id: entry
            required property var modelData
            required property int index
            objectName: "storedData_" + index
            Layout.fillWidth: true
            spacing: 0

            Rectangle {
                visible: entry.index > 0
                Layout.fillWidth: true
                Layout.bottomMargin: 10
                implicitHeight: 1
                color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g, Theme.secondaryLabelColor.b, 0.16)
            }

            // Positioned rather than laid out: the wrapped texts' heights follow their width.
            Item {
                Layout.fillWidth: true
                Layout.bottomMargin: 10
                implicitHeight: Math.max(texts.implicitHeight, folderButton.visible ? folderButton.height : 0)

                Column {
                    id: texts
                    anchors.left: parent.left
                    anchors.right: folderButton.visible ? folderButton.left : parent.right
                    anchors.rightMargin: folderButton.visible ? 12 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Text {
                        width: parent.width
                        text: list.page.text(entry.modelData.title)
                        color: Theme.primaryLabelColor
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        visible: entry.modelData.pathIsKey
                        width: parent.width
                        text: list.page.text(entry.modelData.path)
                        color: Theme.secondaryLabelColor
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    InfoPage.Literal {
                        objectName: "storedDataPath"
                        visible: !entry.modelData.pathIsKey
                        width: parent.width
                        text: entry.modelData.pathIsKey ? "" : entry.modelData.path
                        color: Theme.secondaryLabelColor
                    }
                }

                RoundIconButton {
                    id: folderButton
                    objectName: "showFolder_" + entry.index
                    visible: entry.modelData.folder.length > 0
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 36
                    implicitHeight: 36
                    symbol: "folder"
                    symbolSize: 17
                    symbolColor: Theme.themeLabelColor
                    Accessible.name: list.page.text("share.show_in_folder")
                    Accessible.description: list.page.text(entry.modelData.title)
                    onClicked: list.page.viewModel.openFolder(entry.index)
                }
            }
        }
    }
}
