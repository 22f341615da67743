import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// Other apps from the same publisher: the cached list at once, then the
// server's. Cards with icon, name, five stars and rating, an expandable
// description, "View Details" and an open button. A spinner while loading; the
// error text only when nothing is listed.
Rectangle {
    id: screen
    objectName: "moreAppsScreen"

    readonly property MoreAppsViewModel viewModel: vm
    readonly property LanguageManager languages: AppServices.languageManager

    function text(key) {
        return languages.refreshID, languages.localized(key)
    }

    color: Theme.onboardingBackgroundColor
    implicitWidth: 390
    implicitHeight: 600

    MoreAppsViewModel { id: vm }
    Component.onCompleted: vm.start()

    ListView {
        id: list
        objectName: "moreAppsList"
        anchors.fill: parent
        topMargin: 14
        bottomMargin: 20
        spacing: 12
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: vm.apps
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            id: card
            required property var modelData
            required property int index
            property bool expanded: false

            objectName: "moreApp_" + index
            x: 16
            width: list.width - 32
            height: cardContent.implicitHeight + 28
            radius: 16
            color: Theme.primaryBackgroundColor
            border.width: 1
            border.color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                  Theme.secondaryLabelColor.b, 0.2)

            ColumnLayout {
                id: cardContent
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    Rectangle {
                        Layout.preferredWidth: 64
                        Layout.preferredHeight: 64
                        radius: 14
                        color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                       Theme.secondaryLabelColor.b, 0.14)
                        clip: true
                        Icon {
                            anchors.centerIn: parent
                            visible: icon.status !== Image.Ready
                            name: "square.grid.2x2.fill"
                            size: 24
                            color: Theme.secondaryLabelColor
                        }
                        // Leaving the row (or its reuse) cancels the download.
                        Image {
                            id: icon
                            objectName: "moreAppIcon"
                            anchors.fill: parent
                            source: card.modelData.logo
                            asynchronous: true
                            fillMode: Image.PreserveAspectCrop
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: card.modelData.appName
                            color: Theme.primaryLabelColor
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignLeft
                        }
                        Row {
                            spacing: 2
                            Repeater {
                                model: 5
                                Icon { name: "star.fill"; size: 12; color: "#0a84ff" }
                            }
                            Text {
                                objectName: "moreAppRating"
                                leftPadding: 6
                                text: card.modelData.rating
                                color: Theme.secondaryLabelColor
                                font.pixelSize: 13
                            }
                        }
                    }

                    RoundIconButton {
                        objectName: "moreAppOpen"
                        implicitWidth: 44
                        implicitHeight: 44
                        symbol: "icloud.and.arrow.down"
                        symbolSize: 20
                        symbolColor: Theme.themeLabelColor
                        Accessible.name: card.modelData.appName
                        onClicked: vm.open(card.index)
                    }
                }

                Text {
                    id: description
                    objectName: "moreAppDescription"
                    Layout.fillWidth: true
                    text: card.modelData.description
                    color: Theme.secondaryLabelColor
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    maximumLineCount: card.expanded ? 1000 : 3
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                    TapHandler { onTapped: card.expanded = !card.expanded }
                }

                Button {
                    id: details
                    objectName: "moreAppDetails"
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: text
                    text: screen.text("View Details")
                    onClicked: vm.open(card.index)
                    contentItem: Text {
                        text: details.text
                        color: Theme.primaryLabelColor
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 130
                        implicitHeight: 36
                        radius: 18
                        color: details.down ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                        border.width: details.visualFocus ? 2 : 1
                        border.color: details.visualFocus ? Theme.themeLabelColor : Theme.secondaryLabelColor
                    }
                }
            }
        }
    }

    BusyIndicator {
        objectName: "moreAppsSpinner"
        anchors.centerIn: parent
        running: vm.loading
        visible: vm.loading
    }

    Text {
        objectName: "moreAppsError"
        anchors.centerIn: parent
        width: parent.width - 64
        visible: vm.errorText.length > 0 && list.count === 0
        text: vm.errorText
        color: Theme.secondaryLabelColor
        font.pixelSize: 15
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
