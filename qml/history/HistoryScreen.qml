import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// Every stored capture, newest first: thumbnail with its kind badge, title,
// date and item count. A click (or Enter) asks the view model to open the
// entry's preview; the Delete key, the context menu and a swipe delete it.
// A delete goes to the desktop's Trash and shows a toast whose Undo (or
// Ctrl+Z) puts it back. Esc and the close button emit closed(). Always dark:
// it is shown over the camera screen.
//
// The keys act only on the row drawn focused. Opening an entry leaves no row
// so: the preview hands the keyboard back to the list when it closes, and
// Delete must not then erase the entry just looked at. A row is the
// keyboard's again once the user moves to one (arrow keys, Tab, right click).
FocusScope {
    id: screen
    objectName: "historyScreen"

    property HistoryStore store: AppServices.historyStore
    property LanguageManager languages: AppServices.languageManager
    readonly property HistoryViewModel viewModel: vm

    signal closed()

    function localized(key, args) {
        if (!languages)
            return key
        return languages.refreshID, languages.localized(key, args || [])
    }

    readonly property color backgroundColor: Theme.color("onboardingBackgroundColor", true)
    readonly property color labelColor: Theme.color("primaryLabelColor", true)
    readonly property color secondaryColor: Theme.color("secondaryLabelColor", true)
    readonly property color accentColor: Theme.color("themeLabelColor", true)
    readonly property color rowColor: Qt.lighter(backgroundColor, 1.6)
    readonly property color destructiveColor: "#ff453a"

    implicitWidth: 560
    implicitHeight: 640
    focus: true
    LayoutMirroring.enabled: languages ? languages.layoutDirection === Qt.RightToLeft : false
    LayoutMirroring.childrenInherit: true

    HistoryViewModel {
        id: vm
        store: screen.store
        languageManager: screen.languages
    }

    onVisibleChanged: if (visible) vm.shown()
    Component.onCompleted: {
        if (visible)
            vm.shown()
        list.forceActiveFocus()
    }

    // Whether the list's current row is the keyboard's (see above).
    property bool rowArmed: true

    Connections {
        target: vm
        function onPreviewChanged() {
            if (vm.previewOpen)
                screen.rowArmed = false
        }
    }

    Keys.onEscapePressed: screen.closed()
    Keys.onPressed: (event) => {
        if (event.matches(StandardKey.Undo) && vm.canUndo) {
            vm.undoDelete()
            event.accepted = true
        }
    }

    Rectangle {
        anchors.fill: parent
        color: screen.backgroundColor
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            spacing: 12

            Text {
                objectName: "historyTitle"
                Layout.fillWidth: true
                text: screen.localized("history.title")
                color: screen.labelColor
                font.pixelSize: 24
                font.bold: true
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            AbstractButton {
                id: closeButton
                objectName: "historyCloseButton"
                implicitWidth: closeIcon.implicitWidth + 40
                implicitHeight: closeIcon.implicitHeight + 8
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: screen.localized("common.close")
                onClicked: screen.closed()
                Keys.onReturnPressed: screen.closed()
                Keys.onEnterPressed: screen.closed()

                background: Rectangle {
                    radius: height / 2
                    color: closeButton.down ? Qt.rgba(1, 1, 1, 0.16)
                                            : closeButton.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                    border.width: closeButton.visualFocus ? 2 : 0
                    border.color: screen.accentColor
                }
                contentItem: Item {
                    Icon {
                        id: closeIcon
                        anchors.centerIn: parent
                        name: "xmark"
                        size: 18
                        color: screen.labelColor
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                anchors.fill: parent
                objectName: "historyList"
                visible: !vm.empty
                clip: true
                model: vm.model
                spacing: 16
                topMargin: 8
                // The last row can scroll clear of the delete toast.
                bottomMargin: deleteToast.shown ? deleteToast.height + 32 : 8
                focus: true
                activeFocusOnTab: true
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                Accessible.role: Accessible.List
                Accessible.name: screen.localized("history.title")

                Keys.onDeletePressed: if (screen.rowArmed) vm.deleteRow(currentIndex)
                Keys.onReturnPressed: if (screen.rowArmed) vm.open(currentIndex)
                Keys.onEnterPressed: if (screen.rowArmed) vm.open(currentIndex)
                Keys.onMenuPressed: if (screen.rowArmed && currentItem) rowMenu.openFor(currentIndex, currentItem, 24, currentItem.height / 2)
                // Moving by key makes the row the keyboard's; the list still moves.
                Keys.onUpPressed: (event) => { screen.rowArmed = true; event.accepted = false }
                Keys.onDownPressed: (event) => { screen.rowArmed = true; event.accepted = false }
                // Tab moves the focus on the press, so the release comes here
                // only when Tab (or Shift+Tab) brought the keyboard to the list.
                Keys.onReleased: (event) => {
                    if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab)
                        screen.rowArmed = true
                }

                delegate: SwipeDelegate {
                    id: row

                    required property int index
                    required property int kind
                    required property string title
                    required property string dateText
                    required property int itemCount
                    required property string thumbnailUrl

                    readonly property bool isVideo: kind === HistoryListModel.Video
                    readonly property bool showsFocus: ListView.isCurrentItem && list.activeFocus && screen.rowArmed
                    readonly property color fillColor: row.down ? Qt.lighter(screen.rowColor, 1.25)
                                                                : row.hovered ? Qt.lighter(screen.rowColor, 1.12)
                                                                              : screen.rowColor

                    objectName: "historyRow" + index
                    x: 16
                    width: ListView.view.width - 32
                    padding: 12
                    focusPolicy: Qt.NoFocus
                    Accessible.role: Accessible.ListItem
                    Accessible.name: title + ", " + dateText + ", " + screen.localized("history.items", [itemCount])
                    Accessible.selected: ListView.isCurrentItem && screen.rowArmed

                    onClicked: {
                        list.currentIndex = index
                        list.forceActiveFocus()
                        vm.open(index)
                    }

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: (point) => {
                            list.currentIndex = row.index
                            list.forceActiveFocus()
                            screen.rowArmed = true
                            rowMenu.openFor(row.index, row, point.position.x, point.position.y)
                        }
                    }

                    background: Rectangle {
                        radius: 12
                        color: row.fillColor
                        border.width: row.showsFocus ? 2 : 1
                        border.color: row.showsFocus ? screen.accentColor : Qt.rgba(1, 1, 1, 0.4)
                    }

                    contentItem: RowLayout {
                        spacing: 12

                        Item {
                            id: thumbnailBox
                            Layout.preferredWidth: 64
                            Layout.preferredHeight: 64
                            Layout.alignment: Qt.AlignVCenter

                            Rectangle {
                                anchors.fill: parent
                                radius: 10
                                visible: thumb.status !== Image.Ready
                                color: Qt.rgba(0.56, 0.56, 0.58, 0.15)
                                Icon {
                                    anchors.centerIn: parent
                                    name: "photo"
                                    size: 22
                                    color: screen.secondaryColor
                                }
                            }
                            Image {
                                id: thumb
                                objectName: "historyThumbnail"
                                anchors.fill: parent
                                source: row.thumbnailUrl
                                sourceSize: Qt.size(128, 128)
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                                cache: true
                                visible: status === Image.Ready
                                Accessible.ignored: true
                            }
                            // Rounds the image's corners without a shader (the
                            // software renderer draws none): a ring in the row's
                            // own fill whose inner edge has radius 12.
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -6
                                radius: 18
                                color: "transparent"
                                border.width: 6
                                border.color: row.fillColor
                                visible: thumb.status === Image.Ready
                            }
                            Rectangle {
                                objectName: "historyKindBadge"
                                width: 26
                                height: 26
                                radius: 13
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                anchors.rightMargin: -6
                                anchors.bottomMargin: -6
                                color: Qt.rgba(0, 0, 0, 0.72)
                                border.width: 1
                                border.color: Qt.rgba(1, 1, 1, 0.25)
                                Icon {
                                    anchors.centerIn: parent
                                    name: row.isVideo ? "video.fill" : "photo.fill"
                                    size: 12
                                    color: row.isVideo ? "#0a84ff" : "#30d158"
                                }
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 4

                            Text {
                                Layout.fillWidth: true
                                text: row.title
                                color: screen.labelColor
                                font.pixelSize: 16
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.dateText
                                color: screen.secondaryColor
                                font.pixelSize: 13
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                            }
                        }

                        Rectangle {
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: countText.implicitWidth + 16
                            implicitHeight: countText.implicitHeight + 6
                            radius: height / 2
                            color: Qt.rgba(1, 1, 1, 0.08)
                            Text {
                                id: countText
                                anchors.centerIn: parent
                                text: screen.localized("history.items", [row.itemCount])
                                color: screen.secondaryColor
                                font.pixelSize: 12
                            }
                        }
                    }

                    swipe.right: Rectangle {
                        width: row.height
                        height: row.height
                        anchors.right: parent.right
                        radius: 12
                        color: SwipeDelegate.pressed ? Qt.darker(screen.destructiveColor, 1.2) : screen.destructiveColor
                        // The delegate takes the presses on its revealed items and reports them here.
                        SwipeDelegate.onClicked: vm.deleteRow(row.index)

                        Column {
                            anchors.centerIn: parent
                            spacing: 2
                            Icon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                name: "trash"
                                size: 18
                                color: "white"
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: screen.localized("history.delete")
                                color: "white"
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }
            }

            Column {
                objectName: "historyEmptyState"
                anchors.centerIn: parent
                width: parent.width - 64
                visible: vm.empty
                spacing: 12

                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "tray"
                    size: 36
                    color: screen.secondaryColor
                }
                Text {
                    objectName: "historyEmptyText"
                    width: parent.width
                    text: screen.localized("history.empty")
                    color: screen.secondaryColor
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    text: screen.localized("history.empty_hint")
                    color: screen.secondaryColor
                    opacity: 0.8
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    // What became of the newest delete, at the bottom edge: in the Trash
    // with an Undo, or removed for good where there is no Trash. Inside the
    // screen rather than a popup, so Tab reaches Undo from the list; it stays
    // while the pointer is over it or Undo has the keyboard.
    Control {
        id: deleteToast
        objectName: "historyDeleteToast"

        readonly property bool shown: vm.deleteToastShown
        readonly property string message: vm.deleteToastMovedToTrash ? screen.localized("history.toast.moved_to_trash")
                                                                     : screen.localized("history.toast.deleted")

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24 - 16 * (1 - opacity)
        width: Math.min(implicitWidth, parent.width - 32)
        opacity: shown ? 1 : 0
        visible: opacity > 0
        // Undo sits at the trailing end, closer to the edge: the right one,
        // or the left one when the screen reads from the right.
        readonly property real trailingPadding: undoButton.visible ? 6 : 18
        leftPadding: LayoutMirroring.enabled ? trailingPadding : 18
        rightPadding: LayoutMirroring.enabled ? 18 : trailingPadding
        topPadding: 6
        bottomPadding: 6
        Accessible.role: Accessible.AlertMessage
        Accessible.name: message

        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

        // The keyboard goes back to the list before the button goes away.
        function undo() {
            if (undoButton.activeFocus)
                list.forceActiveFocus()
            vm.undoDelete()
        }
        onShownChanged: if (!shown && undoButton.activeFocus) list.forceActiveFocus()

        readonly property bool held: shown && (toastHover.hovered || undoButton.activeFocus)
        onHeldChanged: vm.holdDeleteToast(held)

        HoverHandler { id: toastHover }

        contentItem: RowLayout {
            spacing: 10

            Text {
                objectName: "historyDeleteToastText"
                Layout.fillWidth: true
                Layout.minimumHeight: 32
                text: deleteToast.message
                color: "white"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignLeft
            }

            Button {
                id: undoButton
                objectName: "historyUndoButton"
                visible: vm.deleteToastMovedToTrash
                enabled: vm.canUndo
                focusPolicy: Qt.StrongFocus
                text: screen.localized("common.undo")
                Accessible.role: Accessible.Button
                Accessible.name: text
                leftPadding: 14
                rightPadding: 14
                topPadding: 6
                bottomPadding: 6
                onClicked: deleteToast.undo()
                Keys.onReturnPressed: deleteToast.undo()
                Keys.onEnterPressed: deleteToast.undo()

                contentItem: Text {
                    text: undoButton.text
                    color: screen.accentColor
                    font.pixelSize: 15
                    font.weight: Font.Bold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 32
                    radius: height / 2
                    color: undoButton.down ? Qt.rgba(1, 1, 1, 0.2)
                                           : undoButton.hovered ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                    border.width: undoButton.visualFocus ? 2 : 0
                    border.color: screen.accentColor
                }
            }
        }

        background: GlassBackground {
            shape: GlassBackground.Capsule
            material: GlassBackground.ThickMaterial
        }
    }

    Menu {
        id: rowMenu
        objectName: "historyRowMenu"

        property int row: -1

        function openFor(index, item, x, y) {
            row = index
            popup(item, x, y)
        }

        onClosed: list.forceActiveFocus()

        background: Rectangle {
            implicitWidth: 180
            radius: 10
            color: "#2c2c2e"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }

        MenuItem {
            id: deleteItem
            objectName: "historyDeleteAction"
            text: screen.localized("history.delete")
            Accessible.name: text
            onTriggered: vm.deleteRow(rowMenu.row)

            background: Rectangle {
                radius: 8
                color: deleteItem.highlighted ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
            }
            contentItem: RowLayout {
                spacing: 10
                Icon {
                    name: "trash"
                    size: 16
                    color: screen.destructiveColor
                }
                Text {
                    Layout.fillWidth: true
                    text: deleteItem.text
                    color: screen.destructiveColor
                    font.pixelSize: 14
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }
}
