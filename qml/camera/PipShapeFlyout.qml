import QtQuick
import QtQuick.Controls
import Kestrel

// The three window shapes, the current one in yellow with a check mark.
// Choosing a shape (even the current one) restarts the auto-hide.
FlyoutCard {
    id: flyout
    objectName: "pip_shape_flyout"

    property PipFlyoutModel model

    autoHideAfter: 3.0

    Localized { id: tr }

    Column {
        spacing: 4
        Text {
            text: tr.text("camera.pip_shape")
            color: Qt.rgba(1, 1, 1, 0.9)
            font.pixelSize: 13
            font.weight: Font.DemiBold
            bottomPadding: 4
        }
        Repeater {
            model: [PipFlyoutModel.Circle, PipFlyoutModel.Square, PipFlyoutModel.Portrait]
            Column {
                id: shapeEntry
                required property int modelData
                required property int index
                readonly property bool selected: flyout.model !== null && flyout.model.shape === modelData
                readonly property color tint: selected ? "#FFD60A" : Qt.rgba(1, 1, 1, 0.9)
                DividerRow { width: 200; visible: shapeEntry.index > 0; opacity: 0.4 }
                FlyoutRowButton {
                    objectName: "pipShapeRow" + shapeEntry.index
                    width: 200
                    topPadding: 8
                    bottomPadding: 8
                    leftPadding: 6
                    rightPadding: 6
                    checkable: false
                    Accessible.name: tr.text(flyout.model.textKeyFor(shapeEntry.modelData))
                    Accessible.checkable: true
                    Accessible.checked: shapeEntry.selected
                    onClicked: {
                        if (flyout.model)
                            flyout.model.shape = shapeEntry.modelData
                        flyout.touch()
                    }
                    contentItem: Item {
                        implicitHeight: 22
                        Row {
                            spacing: 8
                            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                            Item {
                                width: 20
                                height: 20
                                Icon {
                                    anchors.centerIn: parent
                                    name: flyout.model.symbolFor(shapeEntry.modelData)
                                    size: 16
                                    color: shapeEntry.tint
                                }
                            }
                            Text {
                                text: tr.text(flyout.model.textKeyFor(shapeEntry.modelData))
                                color: shapeEntry.tint
                                font.pixelSize: 14
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        Icon {
                            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                            name: "checkmark.circle.fill"
                            size: 14
                            color: shapeEntry.tint
                            visible: shapeEntry.selected
                        }
                    }
                }
            }
        }
    }
}
