import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// Where the live stream goes: one row per destination with its setup state
// (orange: no key, green: connected) and a green check on the selected one.
// Choosing a row selects it and raises the key sheet over this one.
Rectangle {
    id: sheet
    objectName: "platformPickerSheet"

    signal closeRequested()

    property LivePlatformStore store: AppServices.livePlatformStore
    readonly property LanguageManager languages: AppServices.languageManager

    function text(key) {
        return languages.refreshID, languages.localized(key)
    }

    implicitWidth: 390
    implicitHeight: 400
    color: "black"
    focus: true
    LayoutMirroring.enabled: languages.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    Keys.onEscapePressed: closeRequested()

    PlatformPickerModel {
        id: picker
        store: sheet.store
    }

    SheetNavigationBar {
        id: bar
        width: parent.width
        dark: true
        leadingObjectName: "platformPickerClose"
        leadingName: sheet.text("common.close")
        title: sheet.text("platform.select_platform")
        onLeadingClicked: sheet.closeRequested()
    }

    ColumnLayout {
        anchors.top: bar.bottom
        anchors.topMargin: 16
        x: 16
        width: parent.width - 32
        spacing: 10

        Repeater {
            model: picker.platforms
            AbstractButton {
                id: row
                required property string modelData
                readonly property bool selected: sheet.store && sheet.store.selectedPlatform === modelData
                readonly property bool configured: sheet.store && sheet.store.hasYouTubeKey
                // Until the keyring has answered, neither "connected" nor "setup required".
                readonly property bool known: sheet.store && sheet.store.youTubeKeyKnown
                objectName: "platformRow_" + modelData
                Layout.fillWidth: true
                implicitHeight: 68
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: sheet.text("platform.youtube")
                Accessible.description: status.text
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: picker.choose(modelData)

                contentItem: RowLayout {
                    spacing: 14
                    Rectangle {
                        Layout.leftMargin: 14
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: 10
                        color: Qt.rgba(1, 0.23, 0.19, 0.16)
                        Icon { anchors.centerIn: parent; name: "play.rectangle.fill"; size: 20; color: "#ff3b30" }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            text: sheet.text("platform.youtube")
                            color: "white"
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                        }
                        Text {
                            id: status
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            objectName: "platformStatus"
                            text: sheet.text(!row.known ? "platform.checking"
                                             : row.configured ? "platform.connected" : "platform.setup_required")
                            color: !row.known ? "#9ea5af" : row.configured ? "#30d158" : "#ff9f0a"
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                    }
                    Icon {
                        objectName: "platformSelectedMark"
                        Layout.rightMargin: 14
                        visible: row.selected
                        name: "checkmark.circle.fill"
                        size: 20
                        color: "#30d158"
                    }
                }
                background: Rectangle {
                    radius: 14
                    color: row.down ? "#26282d" : (row.hovered ? "#1f2125" : "#1a1c20")
                    border.width: row.visualFocus ? 2 : 1
                    border.color: row.visualFocus ? Theme.color("themeLabelColor", true) : Qt.rgba(1, 1, 1, 0.08)
                }
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            text: sheet.text("platform.more_platforms_soon")
            color: "#9ea5af"
            font.pixelSize: 13
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
    }
}
