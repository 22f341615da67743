import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// The language choice: "system" and the twelve languages by their native
// names, the current choice checked. Choosing one switches the interface at
// once and returns to the settings.
FocusScope {
    id: page

    required property Item settings
    readonly property LanguageManager languages: AppServices.languageManager

    objectName: "languageList"
    focus: true

    SheetNavigationBar {
        id: bar
        width: parent.width
        leading: "back"
        leadingObjectName: "languageBackButton"
        leadingName: page.settings.text("common.close")
        title: page.settings.text("settings.language")
        onLeadingClicked: page.settings.back()
    }

    ListView {
        id: list
        objectName: "languageListView"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        topMargin: 12
        bottomMargin: 20
        clip: true
        focus: true
        keyNavigationEnabled: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.settings.viewModel.languageCodes
        currentIndex: Math.max(0, model.indexOf(page.languages.selectedCode))
        ScrollBar.vertical: ScrollBar {}
        spacing: 0

        delegate: ItemDelegate {
            id: option
            required property string modelData
            required property int index
            readonly property bool selected: page.languages.selectedCode === modelData

            objectName: "language_" + modelData
            x: 16
            width: list.width - 32
            height: 52
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.RadioButton
            Accessible.name: text
            Accessible.checkable: true
            Accessible.checked: selected
            text: page.settings.languageName(modelData)
            onClicked: {
                // Switching rebuilds texts and may recycle this delegate: keep what is needed.
                const settings = page.settings
                settings.viewModel.selectLanguage(modelData)
                settings.back()
            }

            contentItem: RowLayout {
                spacing: 12
                Text {
                    Layout.fillWidth: true
                    text: option.text
                    color: Theme.primaryLabelColor
                    font.pixelSize: 16
                    font.weight: option.selected ? Font.DemiBold : Font.Normal
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                }
                Text {
                    visible: option.modelData !== "system"
                    text: option.modelData
                    color: Theme.secondaryLabelColor
                    font.pixelSize: 13
                }
                Icon {
                    name: "checkmark.circle.fill"
                    size: 18
                    color: Theme.themeLabelColor
                    opacity: option.selected ? 1 : 0
                }
            }
            background: Rectangle {
                color: option.down || option.hovered ? Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                                               Theme.secondaryLabelColor.b, 0.12) : "transparent"
                radius: 10
                border.width: option.visualFocus ? 2 : 0
                border.color: Theme.themeLabelColor
                Rectangle {
                    visible: option.index < list.count - 1
                    anchors.bottom: parent.bottom
                    x: 12
                    width: parent.width - 24
                    height: 1
                    color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                   Theme.secondaryLabelColor.b, 0.16)
                }
            }
        }
    }
}
