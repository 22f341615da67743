import QtQuick
import QtQuick.Controls
import Kestrel

// The eight border colours in palette order; the current one carries a
// check mark. Choosing one restarts the auto-hide.
FlyoutCard {
    id: flyout

    property PipFlyoutModel model

    objectName: "pipBorderColorFlyout"
    autoHideAfter: 3.0

    Localized { id: tr }

    // Spoken names of the swatches, in palette order.
    readonly property var swatchNames: ["White", "Black", "Yellow", "Red", "Blue", "Green",
        "White, half transparent", "Black, half transparent"]

    Column {
        spacing: 8
        Text {
            text: tr.text("camera.border_color")
            color: Qt.rgba(1, 1, 1, 0.9)
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        Row {
            spacing: 8
            Repeater {
                model: flyout.model ? flyout.model.paletteCount : 0
                AbstractButton {
                    id: swatch
                    required property int index
                    readonly property bool selected: flyout.model !== null && flyout.model.selectedSwatch === index
                    objectName: "pipBorderSwatch" + index
                    width: 28
                    height: 28
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: tr.text(flyout.swatchNames[index])
                    Accessible.checkable: true
                    Accessible.checked: selected
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: {
                        if (flyout.model)
                            flyout.model.selectSwatch(index)
                        flyout.touch()
                    }
                    background: Item {
                        // A checkerboard hint under the half-transparent swatches.
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: "#808080"
                            visible: flyout.model.swatchColor(swatch.index).a < 1
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: flyout.model.swatchColor(swatch.index)
                            border.width: 1
                            border.color: Qt.rgba(1, 1, 1, 0.4)
                            scale: swatch.down ? 0.92 : (swatch.hovered ? 1.06 : 1)
                            Behavior on scale { NumberAnimation { duration: 100 } }
                        }
                        FocusRing { control: swatch }
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            anchors.verticalCenterOffset: 0.5
                            name: "checkmark.circle.fill"
                            size: 14
                            color: Qt.rgba(0, 0, 0, 0.33)
                            visible: swatch.selected
                        }
                        Icon {
                            anchors.centerIn: parent
                            name: "checkmark.circle.fill"
                            size: 14
                            color: "white"
                            visible: swatch.selected
                        }
                    }
                }
            }
        }
    }
}
