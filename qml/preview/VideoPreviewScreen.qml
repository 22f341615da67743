import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Kestrel

// The movies of one recording as pages (composed first, then each camera's
// own), one player per page, with the title of the shown page, play/pause
// and a scrubber, and the actions: save the shown movie to the photo
// library's videos folder, share it, open that folder. Nothing plays by itself; every
// page change pauses everything and rewinds the new page.
//
// `urls` is read once, when the screen is complete: the list the screen was
// opened with stays, whatever happens to its source meanwhile.
FocusScope {
    id: screen
    objectName: "videoPreviewScreen"

    property var urls: []
    readonly property VideoPreviewViewModel viewModel: vm

    signal closeRequested()

    implicitWidth: 800
    implicitHeight: 600
    focus: true
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Localized { id: tr }

    VideoPreviewViewModel { id: vm }

    Component.onCompleted: {
        vm.urls = screen.urls || []
        vm.prepareClips()
        pager.forceActiveFocus()
    }
    Component.onDestruction: vm.teardownClips()

    function close() {
        vm.pauseAll()
        screen.closeRequested()
    }

    function timeText(seconds) {
        const s = Math.max(0, Math.floor(seconds))
        const m = Math.floor(s / 60)
        return m + ":" + String(s % 60).padStart(2, "0")
    }

    Keys.onSpacePressed: vm.togglePlayback()

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    PreviewTopBar {
        id: topBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: vm.currentTitleKey !== "" ? tr.text(vm.currentTitleKey) : vm.currentFileName
        closeLabel: tr.text("common.close")
        onCloseRequested: screen.close()
    }

    Text {
        objectName: "noVideos"
        anchors.centerIn: pager
        visible: vm.count === 0
        text: tr.text("export.no_videos")
        color: "white"
        opacity: 0.6
        font.pixelSize: 17
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    SwipeView {
        id: pager
        objectName: "videoPager"
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: transport.top }
        visible: vm.count > 0
        clip: true
        focus: true
        currentIndex: vm.selection
        onCurrentIndexChanged: if (currentIndex !== vm.selection) vm.selectPage(currentIndex)
        Keys.onLeftPressed: if (currentIndex > 0) vm.selectPage(currentIndex - 1)
        Keys.onRightPressed: if (currentIndex < count - 1) vm.selectPage(currentIndex + 1)
        Accessible.role: Accessible.PageTabList
        Accessible.name: topBar.title

        Repeater {
            model: vm
            delegate: Item {
                id: page
                objectName: "player_page_" + index
                required property int index
                required property url url
                required property bool isPlaying
                readonly property bool isActive: index === vm.selection
                Accessible.role: Accessible.PageTab
                Accessible.name: tr.text("preview.movie_page", [index + 1])

                // The software scene graph draws no VideoOutput: frames go
                // to a painted item there.
                readonly property bool softwareScene: GraphicsInfo.api === GraphicsInfo.Software

                MediaPlayer {
                    id: player
                    source: page.url
                    audioOutput: AudioOutput {}
                    videoOutput: page.softwareScene ? frames.videoSink : output
                    onDurationChanged: vm.setDuration(page.index, player.duration / 1000)
                    onPositionChanged: vm.tick(page.index, player.position / 1000)
                    onMediaStatusChanged: {
                        if (mediaStatus === MediaPlayer.EndOfMedia) {
                            vm.itemDidEnd(page.index)
                        } else if (mediaStatus === MediaPlayer.LoadedMedia && !page.isPlaying) {
                            // Pausing straight away prerolls the first frame,
                            // so a page shows its picture before playing.
                            play()
                            pause()
                        }
                    }
                }
                // The model's isPlaying is what the page does.
                onIsPlayingChanged: isPlaying ? player.play() : player.pause()
                Connections {
                    target: vm
                    function onSeekRequested(which, milliseconds) {
                        if (which === page.index)
                            player.position = milliseconds
                    }
                }

                VideoOutput {
                    id: output
                    anchors.fill: parent
                    visible: !page.softwareScene
                    fillMode: VideoOutput.PreserveAspectFit
                }
                MovieFrameItem {
                    id: frames
                    objectName: "movieFrames_" + page.index
                    anchors.fill: parent
                    visible: page.softwareScene
                }

                // Click the picture to play or pause.
                TapHandler { onTapped: if (page.isActive) vm.togglePlayback() }

                // The big play symbol while paused.
                Rectangle {
                    anchors.centerIn: parent
                    width: 72
                    height: 72
                    radius: 36
                    color: Qt.rgba(0, 0, 0, 0.45)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.25)
                    visible: !page.isPlaying
                    Icon {
                        anchors.centerIn: parent
                        name: "play.fill"
                        size: 40
                        color: "white"
                    }
                }
            }
        }
    }

    // Play/pause, position, scrubber, duration; then the page dots.
    ColumnLayout {
        id: transport
        anchors { left: parent.left; right: parent.right; bottom: actions.top; leftMargin: 20; rightMargin: 20; bottomMargin: 10 }
        spacing: 6
        visible: vm.count > 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            AbstractButton {
                id: playButton
                objectName: "playPauseButton"
                implicitWidth: 36
                implicitHeight: 36
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: vm.currentPlaying ? tr.text("preview.pause") : tr.text("preview.play")
                Accessible.description: tr.text("preview.play_pause.description")
                onClicked: vm.togglePlayback()
                Keys.onReturnPressed: vm.togglePlayback()
                background: Rectangle {
                    radius: width / 2
                    color: playButton.down ? Qt.rgba(1, 1, 1, 0.28) : playButton.hovered ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(1, 1, 1, 0.12)
                    border.width: playButton.visualFocus ? 2 : 0
                    border.color: Theme.color("themeLabelColor", true)
                }
                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        name: vm.currentPlaying ? "pause.fill" : "play.fill"
                        size: 22
                        color: "white"
                    }
                }
            }

            Text {
                objectName: "positionText"
                text: screen.timeText(vm.currentTime)
                color: "white"
                font.pixelSize: 13
                Layout.minimumWidth: 36
            }

            Slider {
                id: scrubber
                objectName: "scrubber"
                Layout.fillWidth: true
                from: 0
                to: Math.max(vm.currentDuration, 0.001)
                value: vm.currentTime
                enabled: vm.currentDuration > 0
                focusPolicy: Qt.StrongFocus
                stepSize: 0
                Accessible.name: tr.text("preview.position")
                Accessible.description: tr.text("preview.position.description")
                onMoved: vm.seekCurrent(value)
                Keys.onLeftPressed: vm.seekCurrent(vm.currentTime - 5)
                Keys.onRightPressed: vm.seekCurrent(vm.currentTime + 5)

                background: Rectangle {
                    x: scrubber.leftPadding
                    y: scrubber.topPadding + scrubber.availableHeight / 2 - height / 2
                    width: scrubber.availableWidth
                    height: 4
                    radius: 2
                    color: Qt.rgba(1, 1, 1, 0.25)
                    Rectangle {
                        width: scrubber.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: Theme.color("themeLabelColor", true)
                    }
                }
                handle: Rectangle {
                    x: scrubber.leftPadding + scrubber.visualPosition * (scrubber.availableWidth - width)
                    y: scrubber.topPadding + scrubber.availableHeight / 2 - height / 2
                    width: 14
                    height: 14
                    radius: 7
                    color: "white"
                    border.width: scrubber.visualFocus ? 2 : 0
                    border.color: Theme.color("themeLabelColor", true)
                }
            }

            Text {
                objectName: "durationText"
                text: screen.timeText(vm.currentDuration)
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 13
                Layout.minimumWidth: 36
            }
        }

        PageIndicator {
            objectName: "videoPageDots"
            Layout.alignment: Qt.AlignHCenter
            count: vm.count
            currentIndex: vm.selection
            interactive: true
            onCurrentIndexChanged: if (currentIndex !== vm.selection) vm.selectPage(currentIndex)
            delegate: Rectangle {
                required property int index
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: "white"
                opacity: index === vm.selection ? 0.95 : 0.35
            }
        }
    }

    // Save, share, library; 24 px above the bottom edge.
    RowLayout {
        id: actions
        objectName: "videoActionBar"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 + 8 }
        spacing: 18

        PreviewActionButton {
            objectName: "saveButton"
            text: tr.text("common.save")
            symbol: "square.and.arrow.down"
            description: tr.text("preview.save_movie.description")
            enabled: vm.count > 0
            onClicked: vm.saveCurrentClip()
        }
        PreviewActionButton {
            id: shareButton
            objectName: "shareButton"
            text: tr.text("common.share")
            symbol: "square.and.arrow.up"
            description: tr.text("preview.share_movie.description")
            enabled: vm.count > 0
            onClicked: shareMenu.popup(shareButton, 0, -shareMenu.implicitHeight - 6)
        }
        PreviewActionButton {
            objectName: "photosButton"
            text: tr.text("common.photos")
            symbol: "photo.on.rectangle"
            description: tr.text("preview.library.description")
            onClicked: MediaShare.openLibraryFolder(MediaShare.Videos)
        }
    }

    ShareMenu {
        id: shareMenu
        objectName: "videoShareMenu"
        path: function() { return vm.currentPath }
        onCopied: copiedToast.presenter.present()
    }

    Toast {
        objectName: "videoSavedToast"
        text: vm.saveOutcome === VideoPreviewViewModel.AlreadySaved ? tr.text("common.already_saved_to_videos")
                                                                    : tr.text("common.saved_to_videos")
        presenter: ToastPresenter { edge: ToastPresenter.Top; isPresented: vm.showSavedToast }
    }
    Toast {
        id: copiedToast
        objectName: "videoCopiedToast"
        text: tr.text("common.copied")
        presenter: ToastPresenter { edge: ToastPresenter.Top; duration: 1.2 }
    }

    AlertDialog {
        objectName: "videoSaveError"
        open: vm.showSaveError
        title: tr.text("common.photos")
        message: vm.saveErrorMessage !== "" ? vm.saveErrorMessage : tr.text("media.save.failed_to_save_photos")
        defaultText: tr.text("common.settings")
        cancelText: tr.text("common.ok")
        onAccepted: MediaShare.openAppSettings()
        onClosed: vm.showSaveError = false
    }
}
