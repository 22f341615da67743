import QtQuick
import QtQuick.Controls
import Kestrel

// VIDEO / PHOTO / LIVE on one ultra-thin capsule; the chosen mode drawn in
// the theme colour on a lighter capsule, the others white at 0.8. Choosing an
// item writes the store's capture mode through the model.
Item {
    id: picker

    property CameraControlsModel model

    objectName: "captureModePicker"
    implicitWidth: row.implicitWidth + 8
    implicitHeight: row.implicitHeight + 4

    Localized { id: tr }

    GlassBackground {
        anchors.fill: parent
        shape: GlassBackground.Capsule
    }

    Row {
        id: row
        anchors.centerIn: parent
        Repeater {
            model: [CameraControlsModel.Video, CameraControlsModel.Photo, CameraControlsModel.Live]
            AbstractButton {
                id: item
                required property int modelData
                readonly property bool selected: picker.model !== null && picker.model.mode === modelData

                objectName: picker.model ? picker.model.modeIdentifier(modelData) : ""
                text: picker.model ? tr.text(picker.model.modeTextKey(modelData)) : ""
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: tr.text("Switch capture mode.")
                Accessible.checkable: true
                Accessible.checked: selected
                checkable: false
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                leftPadding: 12
                rightPadding: 12
                topPadding: 10
                bottomPadding: 10

                background: Rectangle {
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, item.selected ? 0.14 : (item.hovered ? 0.06 : 0))
                    Behavior on color { ColorAnimation { duration: 150 } }
                    FocusRing { control: item; anchors.margins: -1 }
                }
                contentItem: Text {
                    text: item.text
                    color: item.selected ? Theme.themeLabelColor : Qt.rgba(1, 1, 1, 0.8)
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    font.letterSpacing: 0.6
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Behavior on color { ColorAnimation { duration: 150 } }
                }
                onClicked: if (picker.model) picker.model.mode = modelData
            }
        }
    }
}
