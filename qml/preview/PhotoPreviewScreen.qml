import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// The images of one photo capture as pages: for a fresh capture composed,
// full and PiP; for a history entry its image files in order, leaving out
// those that are missing or do not decode. A page's title says which image
// it shows (PhotoPreviewViewModel). The actions save the shown image to the
// photo library's pictures folder, share it, or open that folder.
//
// `images` holds images in memory and/or file paths or URLs; it is read
// once, when the screen is complete.
FocusScope {
    id: screen
    objectName: "photoPreviewScreen"

    property var images: []
    readonly property PhotoPreviewViewModel viewModel: vm

    signal closeRequested()

    implicitWidth: 800
    implicitHeight: 600
    focus: true
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Localized { id: tr }

    PhotoPreviewViewModel { id: vm }

    Component.onCompleted: {
        vm.images = screen.images || []
        pager.forceActiveFocus()
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    PreviewTopBar {
        id: topBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: vm.count > 0 ? tr.text(vm.titleKey) : ""
        closeLabel: tr.text("common.close")
        onCloseRequested: screen.closeRequested()
    }

    Text {
        objectName: "noPhotos"
        anchors.centerIn: pager
        visible: vm.count === 0 && !vm.loading
        text: tr.text("export.no_photos")
        color: "white"
        opacity: 0.6
        font.pixelSize: 17
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    SwipeView {
        id: pager
        objectName: "photoPager"
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: dots.top; bottomMargin: 8 }
        visible: vm.count > 0
        clip: true
        focus: true
        currentIndex: vm.selection
        onCurrentIndexChanged: vm.selection = currentIndex
        Keys.onLeftPressed: if (currentIndex > 0) vm.selection = currentIndex - 1
        Keys.onRightPressed: if (currentIndex < count - 1) vm.selection = currentIndex + 1
        Accessible.role: Accessible.PageTabList
        Accessible.name: topBar.title

        Repeater {
            model: vm
            delegate: Item {
                id: page
                objectName: "image_page_" + index
                required property int index
                required property url source
                required property var image
                required property bool isFile
                required property string titleKey
                Accessible.role: Accessible.PageTab
                Accessible.name: tr.text(page.titleKey)

                Image {
                    anchors.fill: parent
                    visible: page.isFile
                    source: page.isFile ? page.source : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    autoTransform: true
                    // Decoded at most at the page's size (in device pixels).
                    sourceSize.width: width * Screen.devicePixelRatio
                    sourceSize.height: height * Screen.devicePixelRatio
                }
                PreviewImageItem {
                    anchors.fill: parent
                    visible: !page.isFile
                    image: page.image
                }
            }
        }
    }

    PageIndicator {
        id: dots
        objectName: "photoPageDots"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: actions.top; bottomMargin: 14 }
        count: vm.count
        currentIndex: vm.selection
        interactive: true
        onCurrentIndexChanged: vm.selection = currentIndex
        delegate: Rectangle {
            required property int index
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: "white"
            opacity: index === vm.selection ? 0.95 : 0.35
        }
    }

    RowLayout {
        id: actions
        objectName: "photoActionBar"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 + 8 }
        spacing: 18

        PreviewActionButton {
            objectName: "saveButton"
            text: tr.text("common.save")
            symbol: "square.and.arrow.down"
            description: tr.text("preview.save_image.description")
            enabled: vm.count > 0
            onClicked: vm.saveCurrent()
        }
        PreviewActionButton {
            id: shareButton
            objectName: "shareButton"
            text: tr.text("common.share")
            symbol: "square.and.arrow.up"
            description: tr.text("preview.share_image.description")
            enabled: vm.count > 0
            onClicked: shareMenu.popup(shareButton, 0, -shareMenu.implicitHeight - 6)
        }
        PreviewActionButton {
            objectName: "photosButton"
            text: tr.text("common.photos")
            symbol: "photo.on.rectangle"
            description: tr.text("preview.library.description")
            onClicked: MediaShare.openLibraryFolder(MediaShare.Pictures)
        }
    }

    ShareMenu {
        id: shareMenu
        objectName: "photoShareMenu"
        path: function() { return vm.currentFile() }
        copy: function() { return vm.copyCurrent() }
        onCopied: copiedToast.presenter.present()
    }

    Toast {
        objectName: "photoSavedToast"
        text: vm.saveOutcome === PhotoPreviewViewModel.AlreadySaved ? tr.text("common.already_saved_to_photos")
                                                                    : tr.text("common.saved_to_photos")
        presenter: ToastPresenter { edge: ToastPresenter.Top; isPresented: vm.showSavedToast }
    }
    Toast {
        id: copiedToast
        objectName: "photoCopiedToast"
        text: tr.text("common.copied")
        presenter: ToastPresenter { edge: ToastPresenter.Top; duration: 1.2 }
    }

    AlertDialog {
        objectName: "photoSaveError"
        open: vm.showSaveError
        title: tr.text("common.photos")
        message: vm.saveErrorMessage !== "" ? vm.saveErrorMessage : tr.text("media.save.failed_to_save_photos")
        defaultText: tr.text("common.settings")
        cancelText: tr.text("common.ok")
        onAccepted: MediaShare.openAppSettings()
        onClosed: vm.showSaveError = false
    }
}
