import QtQuick
import QtQuick.Controls
import Kestrel

// A settings row that chooses one of a list: the row shows the chosen entry's
// name and opens a menu of the others, the chosen one checked. Entries are
// {value, name, key, missing}; `key` is a localisation key for entries that
// are not devices, `missing` marks a remembered device not connected now.
SettingsRow {
    id: row

    property var options: []
    property string current
    property var settings // the settings screen, for its texts
    signal chosen(string value)

    function label(option) {
        if (!option)
            return ""
        const name = option.key ? row.settings.text(option.key) : option.name
        return option.missing ? row.settings.text("settings.devices.not_connected", [name]) : name
    }
    readonly property var currentOption: {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === current)
                return options[i]
        return null
    }
    readonly property string currentLabel: label(currentOption)

    edgeOpacity: 0.3
    Accessible.role: Accessible.ButtonMenu
    Accessible.description: currentLabel
    onClicked: menu.popup(row, row.width - menu.width, row.height)

    Row {
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            objectName: row.objectName + "Value"
            width: Math.min(implicitWidth, row.width * 0.45)
            elide: Text.ElideRight
            text: row.currentLabel
            color: Theme.secondaryLabelColor
            font.pixelSize: 15
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 12
            color: Theme.secondaryLabelColor
        }
    }

    Menu {
        id: menu
        objectName: row.objectName + "Menu"
        Instantiator {
            model: row.options
            delegate: MenuItem {
                required property var modelData
                objectName: row.objectName + "_" + modelData.value
                text: row.label(modelData)
                checkable: true
                checked: modelData.value === row.current
                onTriggered: row.chosen(modelData.value)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
