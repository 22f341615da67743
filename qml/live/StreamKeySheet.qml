import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// The YouTube stream key: paste it (masked, with a reveal toggle), save it to
// the desktop keyring or remove the stored one; copy the ingest server
// address; the three steps to find the key and a button to the live
// dashboard. Each showing starts from the stored key. Removing the stored
// key asks first: it cannot be had back from here.
Rectangle {
    id: sheet
    objectName: "streamKeySheet"

    signal closeRequested()

    property LivePlatformStore store: AppServices.livePlatformStore
    readonly property StreamKeyViewModel viewModel: vm
    readonly property LanguageManager languages: AppServices.languageManager

    function text(key) {
        return languages.refreshID, languages.localized(key)
    }
    function save() {
        if (vm.save())
            closeRequested()
    }

    implicitWidth: 390
    implicitHeight: 720
    color: "black"
    focus: true
    LayoutMirroring.enabled: languages.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    Keys.onEscapePressed: closeRequested()

    StreamKeyViewModel {
        id: vm
        store: sheet.store
    }
    Component.onCompleted: vm.load()
    onVisibleChanged: if (visible) vm.load()

    readonly property color cardColor: "#1a1c20"
    readonly property color labelColor: "#f3f4f6"
    readonly property color secondaryColor: "#9ea5af"
    readonly property color accent: Theme.color("themeLabelColor", true)

    SheetNavigationBar {
        id: bar
        dark: true
        width: parent.width
        leadingObjectName: "streamKeyClose"
        leadingName: sheet.text("common.close")
        title: sheet.text("platform.youtube_stream_key_title")
        trailingTitle: sheet.text("common.save")
        trailingObjectName: "streamKeySave"
        trailingEnabled: vm.canSave
        onLeadingClicked: sheet.closeRequested()
        onTrailingClicked: sheet.save()
    }

    Flickable {
        id: flick
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: form.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 8

            Header { text: sheet.text("platform.your_youtube_stream_key") }
            Card {
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        TextField {
                            id: field
                            objectName: "streamKeyField"
                            Layout.fillWidth: true
                            text: vm.keyText
                            onTextEdited: vm.keyText = text
                            echoMode: vm.isSecure ? TextInput.Password : TextInput.Normal
                            passwordCharacter: "•"
                            placeholderText: sheet.text("platform.paste_stream_key")
                            placeholderTextColor: "#6b7280"
                            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                            color: sheet.labelColor
                            selectionColor: sheet.accent
                            font.pixelSize: 16
                            font.family: vm.isSecure ? font.family : "monospace"
                            Accessible.name: sheet.text("platform.your_youtube_stream_key")
                            Accessible.description: sheet.text("platform.paste_stream_key")
                            // Qt 6.4 reads an empty accessible name from an item whose
                            // Accessible.passwordEdit is set, and the field sets it on
                            // every echo-mode change: keep it clear so the field is
                            // named masked too. Screen readers still learn that it is a
                            // password field: its state follows the echo mode.
                            Accessible.passwordEdit: false
                            Accessible.onPasswordEditChanged: if (Accessible.passwordEdit) Accessible.passwordEdit = false
                            Keys.onReturnPressed: sheet.save()
                            background: Rectangle {
                                implicitHeight: 44
                                radius: 10
                                color: "#0e1013"
                                border.width: field.activeFocus ? 2 : 1
                                border.color: field.activeFocus ? sheet.accent : Qt.rgba(1, 1, 1, 0.12)
                            }
                        }
                        RoundIconButton {
                            objectName: "streamKeyReveal"
                            dark: true
                            implicitWidth: 44
                            implicitHeight: 44
                            symbol: vm.isSecure ? "eye.slash" : "eye"
                            symbolSize: 18
                            Accessible.name: sheet.text(vm.isSecure ? "platform.show_key" : "platform.hide_key")
                            onClicked: vm.isSecure = !vm.isSecure
                        }
                    }
                    Text {
                        objectName: "streamKeyPreview"
                        visible: vm.maskedPreview.length > 0
                        text: vm.maskedPreview
                        color: sheet.secondaryColor
                        font.pixelSize: 13
                    }
                }
            }

            Header { text: sheet.text("platform.how_to_get_key") }
            Card {
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: ["platform.key_step1", "platform.key_step2", "platform.key_step3"]
                        Text {
                            required property string modelData
                            Layout.fillWidth: true
                            text: sheet.text(modelData)
                            color: sheet.labelColor
                            font.pixelSize: 15
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    Button {
                        id: dashboard
                        objectName: "openControlRoom"
                        Layout.topMargin: 4
                        Layout.fillWidth: true
                        padding: 10
                        focusPolicy: Qt.StrongFocus
                        text: sheet.text("platform.open_control_room")
                        Accessible.name: text
                        onClicked: vm.openDashboard()
                        contentItem: Text {
                            text: dashboard.text
                            color: sheet.accent
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.Wrap
                        }
                        background: Rectangle {
                            implicitHeight: 40
                            radius: 10
                            color: dashboard.down ? Qt.rgba(1, 0.7, 0.25, 0.2) : Qt.rgba(1, 0.7, 0.25, 0.12)
                            border.width: dashboard.visualFocus ? 2 : 0
                            border.color: sheet.accent
                        }
                    }
                }
            }

            Header { text: sheet.text("platform.server_url") }
            Card {
                RowLayout {
                    width: parent.width
                    spacing: 8
                    Text {
                        objectName: "ingestUrl"
                        Layout.fillWidth: true
                        text: vm.ingestUrl
                        color: sheet.labelColor
                        font.pixelSize: 13
                        font.family: "monospace"
                        wrapMode: Text.WrapAnywhere
                        horizontalAlignment: Text.AlignLeft
                    }
                    RoundIconButton {
                        objectName: "copyIngestUrl"
                        dark: true
                        symbol: "doc.on.doc"
                        symbolSize: 16
                        Accessible.name: sheet.text("platform.server_url")
                        Accessible.description: sheet.text("common.copied")
                        onClicked: vm.copyIngestUrl()
                    }
                }
            }

            Header {
                visible: vm.hasStoredKey
                text: sheet.text("platform.existing_key")
            }
            Card {
                objectName: "storedKeySection"
                visible: vm.hasStoredKey
                RowLayout {
                    width: parent.width
                    spacing: 8
                    Text {
                        objectName: "storedKeyMasked"
                        Layout.fillWidth: true
                        text: vm.storedKeyMasked
                        color: sheet.secondaryColor
                        font.pixelSize: 13
                        horizontalAlignment: Text.AlignLeft
                    }
                    Button {
                        id: removeButton
                        objectName: "removeStreamKey"
                        focusPolicy: Qt.StrongFocus
                        text: sheet.text("platform.remove_key")
                        Accessible.name: text
                        onClicked: removeAlert.open = true
                        contentItem: Row {
                            spacing: 6
                            Icon { anchors.verticalCenter: parent.verticalCenter; name: "trash"; size: 15; color: "#ff453a" }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: removeButton.text
                                color: "#ff453a"
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                            }
                        }
                        background: Rectangle {
                            implicitHeight: 38
                            radius: 10
                            color: removeButton.down ? Qt.rgba(1, 0.27, 0.23, 0.22) : Qt.rgba(1, 0.27, 0.23, 0.12)
                            border.width: removeButton.visualFocus ? 2 : 0
                            border.color: "#ff453a"
                        }
                    }
                }
            }
        }
    }

    // The copied capsule at the top; each copy hides it 1.2 s later.
    // Below the navigation bar, so the capsule never covers the title.
    Item {
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        Toast {
        objectName: "copiedToast"
        text: sheet.text("common.copied")
        presenter: ToastPresenter {
            edge: ToastPresenter.Top
            duration: 0
            isPresented: vm.showCopiedToast
        }
        }
    }

    Dialog {
        id: keyringAlert
        objectName: "keyringAlert"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        modal: true
        padding: 20
        onClosed: vm.dismissKeyringAlert()
        background: Rectangle {
            radius: 16
            color: "#1f2228"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }
        contentItem: ColumnLayout {
            spacing: 10
            Text {
                Layout.fillWidth: true
                text: sheet.text("platform.youtube_stream_key_title")
                color: sheet.labelColor
                font.pixelSize: 18
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                Layout.fillWidth: true
                text: sheet.text("platform.keyring_unavailable")
                color: sheet.labelColor
                font.pixelSize: 15
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                Layout.fillWidth: true
                text: vm.keyringAlert
                color: sheet.secondaryColor
                font.pixelSize: 13
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Button {
                id: alertOk
                objectName: "keyringAlertOk"
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 6
                focus: true
                focusPolicy: Qt.StrongFocus
                text: sheet.text("common.ok")
                Accessible.name: text
                onClicked: keyringAlert.close()
                contentItem: Text {
                    text: alertOk.text
                    color: sheet.accent
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 88
                    implicitHeight: 40
                    radius: 10
                    color: alertOk.down ? Qt.rgba(1, 0.7, 0.25, 0.2) : Qt.rgba(1, 0.7, 0.25, 0.12)
                    border.width: alertOk.visualFocus ? 2 : 0
                    border.color: sheet.accent
                }
            }
        }
    }

    AlertDialog {
        id: removeAlert
        objectName: "removeKeyAlert"
        title: sheet.text("platform.remove_key.confirm_title")
        message: sheet.text("platform.remove_key.confirm_message")
        cancelText: sheet.text("common.cancel")
        defaultText: sheet.text("platform.remove_key.confirm")
        destructive: true
        onAccepted: {
            vm.remove()
            // The Remove button has gone with the key; the field is where
            // the keyboard is useful next.
            field.forceActiveFocus()
        }
    }

    Connections {
        target: vm
        function onKeyringAlertChanged() {
            if (vm.keyringAlert.length > 0)
                keyringAlert.open()
        }
    }

    component Header: Text {
        Layout.fillWidth: true
        Layout.topMargin: 10
        Layout.leftMargin: 4
        color: sheet.secondaryColor
        font.pixelSize: 13
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.6
        horizontalAlignment: Text.AlignLeft
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    component Card: Rectangle {
        default property alias body: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.childrenRect.height + 28
        radius: 14
        color: sheet.cardColor
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
        Item {
            id: inner
            x: 14
            y: 14
            width: parent.width - 28
            height: childrenRect.height
        }
    }
}
