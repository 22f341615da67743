import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// The help shipped with the app, what Support opens when no support page is
// configured: the keyboard shortcuts, where Kestrel keeps its files, and how
// to report a problem.
InfoPage {
    id: help

    objectName: "helpPage"
    backObjectName: "helpBackButton"
    title: text("settings.support.title")

    // The shortcuts the screens handle: the alternatives, each a combination
    // of keys pressed together (shown joined by "+"); `adjacent` alternatives
    // are shown side by side (the arrow keys), the others with "/" between.
    // Named keys are translated; the others are shown as printed on the key.
    readonly property var shortcuts: [
        { combos: [["space"], ["enter"]], text: "settings.help.shortcut.shutter" },
        { combos: [["ctrl", ","]], text: "settings.help.shortcut.settings" },
        { combos: [["F11"]], text: "settings.help.shortcut.full_screen" },
        { combos: [["esc"]], text: "settings.help.shortcut.close" },
        { combos: [["tab"], ["shift", "tab"]], text: "settings.help.shortcut.focus" },
        { combos: [["←"], ["↑"], ["→"], ["↓"]], adjacent: true, text: "settings.help.shortcut.move" },
        { combos: [["+"], ["−"]], text: "settings.help.shortcut.resize" },
        { combos: [["delete"]], text: "settings.help.shortcut.delete" },
        { combos: [["ctrl", "Z"]], text: "settings.help.shortcut.undo" },
        { combos: [["←"], ["→"]], text: "settings.help.shortcut.pages" },
        { combos: [["space"]], text: "settings.help.shortcut.play" },
    ]
    readonly property var namedKeys: ["ctrl", "shift", "space", "enter", "esc", "tab", "delete"]

    function keyLabel(key) {
        return namedKeys.indexOf(key) >= 0 ? text("settings.help.key." + key) : key
    }
    // "Space / Enter", "Ctrl+,": how a screen reader is given the keys.
    function spoken(shortcut) {
        return shortcut.combos.map(combo => combo.map(keyLabel).join("+")).join(shortcut.adjacent ? " " : " / ")
    }

    InfoPage.Section {
        title: help.text("settings.help.shortcuts")

        Repeater {
            model: help.shortcuts
            // Positioned rather than laid out: the wrapped text's height follows its width.
            Item {
                id: shortcut
                required property var modelData
                required property int index
                objectName: "shortcut_" + index
                Layout.fillWidth: true
                implicitHeight: Math.max(keys.height, description.implicitHeight)
                Accessible.role: Accessible.StaticText
                Accessible.name: help.spoken(modelData) + ": " + help.text(modelData.text)

                Flow {
                    id: keys
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 150
                    spacing: 4
                    Repeater {
                        model: shortcut.modelData.combos
                        Row {
                            id: combo
                            required property var modelData
                            required property int index
                            spacing: 4
                            Repeater {
                                model: combo.modelData
                                Row {
                                    id: key
                                    required property string modelData
                                    required property int index
                                    spacing: 4
                                    Joiner { visible: key.index > 0; text: "+" }
                                    KeyCap { label: help.keyLabel(key.modelData) }
                                }
                            }
                            // After the alternative, so a wrapped line ends with it.
                            Joiner {
                                visible: combo.index < shortcut.modelData.combos.length - 1 && !shortcut.modelData.adjacent
                                text: "/"
                            }
                        }
                    }
                }
                Text {
                    id: description
                    anchors.left: keys.right
                    anchors.leftMargin: 14
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: help.text(shortcut.modelData.text)
                    color: Theme.primaryLabelColor
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }

    InfoPage.Section {
        title: help.text("settings.help.files")
        StoredDataList { page: help }
    }

    InfoPage.Section {
        title: help.text("settings.help.report")

        InfoPage.Paragraph {
            objectName: "reportInstructions"
            text: help.text("settings.help.report.body", [help.viewModel.contactAddress])
        }
        InfoPage.Paragraph { text: help.text("settings.help.report.log") }
        InfoPage.CodeBlock {
            textObjectName: "reportLogCommand"
            text: "KESTREL_LOG_LEVEL=debug kestrel"
        }
        InfoPage.Paragraph { text: help.text("settings.help.report.details") }
        InfoPage.CodeBlock {
            textObjectName: "reportDetails"
            text: help.viewModel.reportDetails
            textColor: Theme.secondaryLabelColor
            pixelSize: 12
        }
        Button {
            id: copy
            objectName: "copyReportDetails"
            Layout.alignment: Qt.AlignLeft
            focusPolicy: Qt.StrongFocus
            text: help.text("settings.help.report.copy")
            Accessible.name: text
            onClicked: help.viewModel.copyReportDetails()
            contentItem: Row {
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "doc.on.doc"
                    size: 15
                    color: Theme.themeLabelColor
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: copy.text
                    color: Theme.themeLabelColor
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
            }
            leftPadding: 16
            rightPadding: 16
            background: Rectangle {
                implicitHeight: 38
                radius: 19
                color: Qt.rgba(Theme.themeLabelColor.r, Theme.themeLabelColor.g, Theme.themeLabelColor.b,
                               copy.down ? 0.24 : (copy.hovered ? 0.18 : 0.12))
                border.width: copy.visualFocus ? 2 : 0
                border.color: Theme.themeLabelColor
            }
        }
    }

    component Joiner: Text {
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.secondaryLabelColor
        font.pixelSize: 13
    }

    // One key as printed on the keyboard.
    component KeyCap: Rectangle {
        property string label
        implicitWidth: Math.max(26, keyText.implicitWidth + 14)
        implicitHeight: 26
        radius: 6
        color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g, Theme.secondaryLabelColor.b, 0.14)
        border.width: 1
        border.color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g, Theme.secondaryLabelColor.b, 0.35)
        Text {
            id: keyText
            anchors.centerIn: parent
            text: parent.label
            color: Theme.primaryLabelColor
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
}
