import QtQuick
import QtQuick.Controls
import Kestrel

// The desktop's share sheet: a small menu under the Share button.
// Open with… asks the desktop portal for an application chooser; Copy puts
// the file (and, for photos, the image) on the clipboard; Show in folder asks
// the file manager to select the file. `path` gives the file when asked
// (a function, so a photo held in memory is written only when shared).
Menu {
    id: menu

    property var path: function() { return "" }
    // Copies the file; a photo preview adds its image data.
    property var copy: function() { return MediaShare.copyFile(menu.path()) }
    signal copied()

    Localized { id: tr }

    component ShareItem: MenuItem {
        id: item
        property string symbol
        Accessible.name: text
        implicitHeight: 38
        background: Rectangle {
            radius: 8
            color: item.highlighted ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
        }
        contentItem: Row {
            spacing: 10
            leftPadding: 6
            Icon { anchors.verticalCenter: parent.verticalCenter; name: item.symbol; size: 16; color: "white" }
            Text { anchors.verticalCenter: parent.verticalCenter; text: item.text; color: "white"; font.pixelSize: 14 }
        }
    }

    padding: 6
    background: Rectangle {
        implicitWidth: 220
        radius: 10
        color: "#2c2c2e"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }

    ShareItem {
        objectName: "shareOpenWith"
        text: tr.text("share.open_with")
        symbol: "arrow.up.forward.app"
        Accessible.description: tr.text("share.open_with.description")
        onTriggered: { const p = menu.path(); if (p) MediaShare.openWith(p) }
    }
    ShareItem {
        objectName: "shareCopy"
        text: tr.text("share.copy")
        symbol: "doc.on.doc"
        Accessible.description: tr.text("share.copy.description")
        onTriggered: if (menu.copy()) menu.copied()
    }
    ShareItem {
        objectName: "shareShowInFolder"
        text: tr.text("share.show_in_folder")
        symbol: "folder"
        Accessible.description: tr.text("share.show_in_folder.description")
        onTriggered: { const p = menu.path(); if (p) MediaShare.showInFolder(p) }
    }
}
