import QtQuick
import QtQuick.Controls
import Kestrel

// The summary of the PiP window's look: shape, opacity, border width and
// border colour, each a row that opens its own flyout. No auto-hide: it
// closes through the view model (the PiP settings button again, a click
// outside, or another flyout opening).
FlyoutCard {
    id: flyout
    objectName: "pip_settings_flyout"

    property PipFlyoutModel model

    signal requestShapePicker()
    signal requestOpacity()
    signal requestBorderWidth()
    signal requestBorderColor()

    Localized { id: tr }

    component SettingsRow: FlyoutRowButton {
        id: settingsRow
        property string symbol
        property string title
        default property alias trailing: trailingSlot.data
        width: 232
        topPadding: 8
        bottomPadding: 8
        leftPadding: 6
        rightPadding: 6
        Accessible.name: title
        contentItem: Item {
            implicitHeight: Math.max(titleRow.implicitHeight, trailingSlot.childrenRect.height)
            Row {
                id: titleRow
                spacing: 10
                anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                Icon { name: settingsRow.symbol; size: 16; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: settingsRow.title
                    color: "white"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Item {
                id: trailingSlot
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                width: childrenRect.width
                height: childrenRect.height
            }
        }
    }

    Column {
        spacing: 0
        SettingsRow {
            objectName: "pipSettingsShapeRow"
            symbol: "rectangle.on.rectangle"
            title: tr.text("camera.shape")
            Accessible.description: tr.text(flyout.model ? flyout.model.shapeTextKey : "")
            onClicked: flyout.requestShapePicker()
            Row {
                spacing: 6
                Icon { name: flyout.model ? flyout.model.shapeSymbol : ""; size: 14; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: tr.text(flyout.model ? flyout.model.shapeTextKey : "")
                    color: Qt.rgba(1, 1, 1, 0.9)
                    font.pixelSize: 13
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
        SettingsRow {
            objectName: "pipSettingsOpacityRow"
            symbol: "square.on.circle"
            title: tr.text("camera.opacity")
            Accessible.description: opacityValue.text
            onClicked: flyout.requestOpacity()
            Text {
                id: opacityValue
                objectName: "pipSettingsOpacityValue"
                text: flyout.model ? flyout.model.opacityText : ""
                color: Qt.rgba(1, 1, 1, 0.9)
                font.pixelSize: 13
            }
        }
        SettingsRow {
            objectName: "pipSettingsBorderWidthRow"
            symbol: "square.dashed"
            title: tr.text("camera.border_width")
            Accessible.description: widthValue.text
            onClicked: flyout.requestBorderWidth()
            Text {
                id: widthValue
                objectName: "pipSettingsBorderWidthValue"
                text: flyout.model ? flyout.model.borderWidthText : ""
                color: Qt.rgba(1, 1, 1, 0.9)
                font.pixelSize: 13
            }
        }
        SettingsRow {
            objectName: "pipSettingsBorderColorRow"
            symbol: "paintpalette"
            title: tr.text("camera.border_color")
            onClicked: flyout.requestBorderColor()
            Rectangle {
                width: 16
                height: 16
                radius: 8
                color: flyout.model && flyout.model.store ? flyout.model.store.pipBorderColor : "white"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.6)
            }
        }
    }
}
