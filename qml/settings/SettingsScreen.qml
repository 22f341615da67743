import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// The settings sheet's content: the camera toggles, the frame, the cameras
// and microphone, the language choice, the app links, sharing, the more-apps
// list and the version. It fills its parent; below its bar (title and close
// button) the rows scroll. The language list, the more-apps list and the
// pages shipped with the app (help, license, privacy statement) open as
// pages inside it. The stored values are read again every time it is shown.
Rectangle {
    id: screen
    objectName: "settingsScreen"

    signal closeRequested()

    readonly property SettingsViewModel viewModel: vm
    readonly property LanguageManager languages: AppServices.languageManager
    // The page shown: "main", "language", "moreApps", "help", "license" or "privacy".
    readonly property string page: stack.currentItem ? stack.currentItem.pageName : "main"

    function text(key, args) {
        return languages.refreshID, languages.localized(key, args === undefined ? [] : args)
    }
    function languageName(code) {
        return languages.refreshID, languages.displayNameForCode(code)
    }
    function openLanguages() { if (page === "main") stack.push(languagePage) }
    function back() {
        if (stack.depth > 1)
            stack.pop()
        else
            closeRequested()
    }

    implicitWidth: 390
    implicitHeight: 700
    color: Theme.onboardingBackgroundColor
    focus: true
    LayoutMirroring.enabled: languages.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Keys.onEscapePressed: back()
    onVisibleChanged: if (visible) { vm.refresh(); devices.refresh() }
    Component.onCompleted: vm.refresh()

    DeviceSettingsModel { id: devices }

    SettingsViewModel {
        id: vm
        onShowMoreAppsChanged: if (showMoreApps && screen.page === "main") stack.push(moreAppsPage)
        onInfoPageChanged: {
            if (screen.page !== "main")
                return
            if (infoPage === SettingsViewModel.Help)
                stack.push(helpPage)
            else if (infoPage === SettingsViewModel.License)
                stack.push(licensePage)
            else if (infoPage === SettingsViewModel.Privacy)
                stack.push(privacyPage)
        }
    }

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: mainPage
        focus: true
        onCurrentItemChanged: {
            if (currentItem && currentItem.pageName === "main") {
                vm.showMoreApps = false
                vm.infoPage = SettingsViewModel.Closed
            }
        }
        // Pages slide in from the trailing edge and fade.
        pushEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180; easing.type: Easing.OutQuad }
        }
        pushExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 180; easing.type: Easing.OutQuad }
        }
        popEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180; easing.type: Easing.OutQuad }
        }
        popExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 180; easing.type: Easing.OutQuad }
        }
    }

    Component {
        id: mainPage

        FocusScope {
            id: main
            readonly property string pageName: "main"
            focus: true

            // The bar stays put: the rows scroll below it, never under its close button.
            Item {
                id: header
                objectName: "settingsHeader"
                width: parent.width
                height: 52

                Text {
                    anchors.centerIn: parent
                    width: parent.width - 2 * (closeButton.width + 28)
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.text("common.settings")
                    color: Theme.primaryLabelColor
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                RoundIconButton {
                    id: closeButton
                    objectName: "settingsCloseButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "xmark"
                    Accessible.name: screen.text("common.close")
                    onClicked: screen.closeRequested()
                }
                // Shown once rows have scrolled up to the bar.
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    opacity: flick.contentY > 1 ? 1 : 0
                    color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                   Theme.secondaryLabelColor.b, 0.18)
                    Behavior on opacity { NumberAnimation { duration: 120 } }
                }
            }

            Flickable {
                id: flick
                objectName: "settingsList"
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                contentWidth: width
                contentHeight: column.implicitHeight + 40
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                ColumnLayout {
                    id: column
                    x: 16
                    y: 4
                    width: flick.width - 32
                    spacing: 10

                    // The app's name over its version.
                    Column {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 8
                        spacing: 4
                        Text {
                            objectName: "settingsAppName"
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: vm.appName
                            color: Theme.primaryLabelColor
                            font.pixelSize: 26
                            font.bold: true
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Text {
                            objectName: "settingsVersion"
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: screen.text("settings.app_version", [vm.appVersion])
                            color: Theme.secondaryLabelColor
                            font.pixelSize: 16
                            Accessible.name: text
                        }
                    }

                    SectionHeader { text: screen.text("settings.section.camera") }

                    Repeater {
                        model: vm.toggles
                        SettingsRow {
                            id: toggleRow
                            required property var modelData
                            objectName: "toggle_" + modelData.key
                            Layout.fillWidth: true
                            symbol: modelData.symbol
                            tint: modelData.tint
                            title: screen.text(modelData.title)
                            subtitle: screen.text(modelData.subtitle)
                            edgeOpacity: 0.3
                            checkable: false
                            Accessible.role: Accessible.CheckBox
                            Accessible.checkable: true
                            Accessible.checked: toggleSwitch.checked
                            onClicked: vm[modelData.key] = !vm[modelData.key]

                            SettingsSwitch {
                                id: toggleSwitch
                                objectName: "switch_" + toggleRow.modelData.key
                                focusPolicy: Qt.NoFocus
                                checked: vm[toggleRow.modelData.key]
                                Accessible.ignored: true
                                onToggled: vm[toggleRow.modelData.key] = checked
                            }
                        }
                    }

                    // The frame's shape: a choice of two, each its own radio button.
                    SettingsRow {
                        id: frameRow
                        objectName: "frameRow"
                        Layout.fillWidth: true
                        symbol: "rectangle.portrait"
                        tint: "#30d158"
                        title: screen.text("settings.frame.title")
                        subtitle: screen.text("settings.frame.subtitle")
                        edgeOpacity: 0.3
                        Accessible.role: Accessible.ButtonMenu
                        Accessible.description: screen.text(vm.landscapeFrame ? "settings.frame.landscape" : "settings.frame.portrait")
                        onClicked: vm.landscapeFrame = !vm.landscapeFrame

                        Row {
                            spacing: 4
                            Repeater {
                                model: [false, true]
                                AbstractButton {
                                    id: frameChoice
                                    required property bool modelData
                                    readonly property bool current: vm.landscapeFrame === modelData
                                    objectName: modelData ? "frameLandscape" : "framePortrait"
                                    text: screen.text(modelData ? "settings.frame.landscape" : "settings.frame.portrait")
                                    focusPolicy: Qt.StrongFocus
                                    checkable: true
                                    checked: current
                                    Accessible.role: Accessible.RadioButton
                                    Accessible.name: text
                                    Accessible.checkable: true
                                    Accessible.checked: current
                                    onClicked: vm.landscapeFrame = modelData
                                    padding: 8
                                    contentItem: Text {
                                        text: frameChoice.text
                                        color: frameChoice.current ? "black" : Theme.primaryLabelColor
                                        font.pixelSize: 14
                                        font.weight: frameChoice.current ? Font.DemiBold : Font.Normal
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                    background: Rectangle {
                                        radius: height / 2
                                        color: frameChoice.current ? "white" : Qt.rgba(1, 1, 1, frameChoice.hovered ? 0.16 : 0.08)
                                        border.width: frameChoice.activeFocus ? 2 : 0
                                        border.color: Theme.themeLabelColor
                                    }
                                }
                            }
                        }
                    }

                    SectionHeader {
                        Layout.topMargin: 12
                        text: screen.text("settings.section.devices")
                    }

                    DeviceChoiceRow {
                        objectName: "mainCameraRow"
                        Layout.fillWidth: true
                        settings: screen
                        symbol: "video.fill"
                        tint: "#ff9f0a"
                        title: screen.text("settings.devices.main")
                        options: devices.mainCameras
                        current: devices.mainCamera
                        onChosen: value => devices.choose("main", value)
                    }
                    DeviceChoiceRow {
                        objectName: "mainFormatRow"
                        Layout.fillWidth: true
                        visible: devices.mainFormats.length > 1
                        settings: screen
                        symbol: "viewfinder"
                        tint: "#ff9f0a"
                        title: screen.text("settings.devices.main_format")
                        options: devices.mainFormats
                        current: devices.mainFormat
                        onChosen: value => devices.chooseFormat("main", value)
                    }
                    DeviceChoiceRow {
                        objectName: "secondCameraRow"
                        Layout.fillWidth: true
                        settings: screen
                        symbol: "rectangle.on.rectangle"
                        tint: "#bf5af2"
                        title: screen.text("settings.devices.second")
                        options: devices.secondCameras
                        current: devices.secondCamera
                        onChosen: value => devices.choose("second", value)
                    }
                    DeviceChoiceRow {
                        objectName: "secondFormatRow"
                        Layout.fillWidth: true
                        visible: devices.secondFormats.length > 1
                        settings: screen
                        symbol: "viewfinder"
                        tint: "#bf5af2"
                        title: screen.text("settings.devices.second_format")
                        options: devices.secondFormats
                        current: devices.secondFormat
                        onChosen: value => devices.chooseFormat("second", value)
                    }
                    DeviceChoiceRow {
                        objectName: "microphoneRow"
                        Layout.fillWidth: true
                        settings: screen
                        symbol: "waveform.badge.mic"
                        tint: "#ff375f"
                        title: screen.text("settings.devices.microphone")
                        options: devices.microphones
                        current: devices.microphone
                        onChosen: value => devices.choose("microphone", value)
                    }

                    SectionHeader {
                        Layout.topMargin: 12
                        text: screen.text("settings.section.app")
                    }

                    SettingsRow {
                        objectName: "languageRow"
                        Layout.fillWidth: true
                        symbol: "globe"
                        tint: "#64d2ff"
                        title: screen.text("settings.language")
                        Accessible.role: Accessible.ButtonMenu
                        Accessible.description: screen.languageName(screen.languages.selectedCode)
                        onClicked: screen.openLanguages()

                        Row {
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                objectName: "languageValue"
                                text: screen.languageName(screen.languages.selectedCode)
                                color: Theme.secondaryLabelColor
                                font.pixelSize: 15
                            }
                            Chevron { anchors.verticalCenter: parent.verticalCenter }
                        }
                    }

                    Repeater {
                        model: vm.items
                        SettingsRow {
                            required property var modelData
                            objectName: "item_" + modelData.action
                            Layout.fillWidth: true
                            symbol: modelData.symbol
                            tint: modelData.tint
                            title: screen.text(modelData.title)
                            subtitle: screen.text(modelData.subtitle, modelData.subtitleArgs)
                            onClicked: vm.select(modelData.action)
                            // A link leaves for the browser; the others stay in the app.
                            Chevron { name: modelData.opensLink ? "arrow.up.forward.app" : "chevron.right" }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: languagePage
        LanguageListPage {
            readonly property string pageName: "language"
            settings: screen
        }
    }

    Component {
        id: helpPage
        HelpPage {
            readonly property string pageName: "help"
            settings: screen
        }
    }
    Component {
        id: licensePage
        LicensePage {
            readonly property string pageName: "license"
            settings: screen
        }
    }
    Component {
        id: privacyPage
        PrivacyPage {
            readonly property string pageName: "privacy"
            settings: screen
        }
    }

    Component {
        id: moreAppsPage
        FocusScope {
            readonly property string pageName: "moreApps"
            focus: true
            SheetNavigationBar {
                id: moreBar
                width: parent.width
                leading: "back"
                leadingObjectName: "moreAppsBackButton"
                leadingName: screen.text("common.close")
                title: screen.text("settings.more_apps.explore")
                onLeadingClicked: screen.back()
            }
            MoreAppsScreen {
                anchors.top: moreBar.bottom
                anchors.bottom: parent.bottom
                width: parent.width
            }
        }
    }

    Toast {
        objectName: "shareToast"
        presenter: vm.shareToast
        text: screen.text("settings.share.copied")
    }

    component SectionHeader: Text {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.topMargin: 4
        color: Theme.secondaryLabelColor
        font.pixelSize: 13
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
        // Spacing would pull apart the joined letters of Arabic.
        font.letterSpacing: LayoutMirroring.enabled ? 0 : 0.6
        horizontalAlignment: Text.AlignLeft
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    component Chevron: Icon {
        id: chevron
        name: "chevron.right"
        size: 14
        color: Theme.secondaryLabelColor
        // Points to the trailing side: flipped under right-to-left.
        transform: Scale {
            origin.x: 8.5
            xScale: chevron.LayoutMirroring.enabled ? -1 : 1
        }
    }
}
