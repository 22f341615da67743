import QtQuick
import Kestrel

// Everything the camera screen presents over itself, in this order: the
// video and photo previews after a capture, the live-platform picker and the
// stream-key sheet, the full-screen permission cover, the settings and
// history sheets, the live and save alerts, the "saved" toast and the review
// alert. Each is bound to its flag (store, platform store or screen view
// model) and clears it when the user closes it; what closing does beyond that
// (clearing the store's preview, scheduling the review) is the
// presentations' view model's.
Item {
    id: sheets
    objectName: "cameraSheets"

    property CameraStore store: null
    property CameraScreenViewModel viewModel: null
    property LivePlatformStore platformStore: AppServices.livePlatformStore
    readonly property CameraPresentations presentations: presentations

    anchors.fill: parent

    CameraPresentations {
        id: presentations
        store: sheets.store
        onAppSettingsRequested: if (sheets.viewModel) sheets.viewModel.showSettingsSheet = true
    }

    Localized { id: tr }

    // 1. The movies of the recording that just ended.
    Sheet {
        id: videoPreviewSheet
        objectName: "videoPreviewSheet"
        open: sheets.store ? sheets.store.showPreview : false
        showCloseButton: false
        largeFraction: 0.94
        maxPanelWidth: 1100
        onClosed: presentations.videoPreviewDismissed()

        Loader {
            active: videoPreviewSheet.open || videoPreviewSheet.isShown
            focus: true
            sourceComponent: VideoPreviewScreen {
                urls: sheets.store ? sheets.store.previewURLs : []
                onCloseRequested: videoPreviewSheet.dismiss()
            }
        }
    }

    // 2. The photo that was just taken: composed, full, PiP.
    Sheet {
        id: photoPreviewSheet
        objectName: "photoPreviewSheet"
        open: sheets.store ? sheets.store.showPhotoPreview : false
        showCloseButton: false
        largeFraction: 0.94
        maxPanelWidth: 1100
        onClosed: presentations.photoPreviewDismissed()

        Loader {
            active: photoPreviewSheet.open || photoPreviewSheet.isShown
            focus: true
            sourceComponent: PhotoPreviewScreen {
                // Read once, as the sheet opens: composed, full, PiP.
                images: presentations.photoImages()
                onCloseRequested: photoPreviewSheet.dismiss()
            }
        }
    }

    // 3. The live platform picker.
    Sheet {
        id: platformPickerSheet
        objectName: "platformPickerSheet"
        // The screen inside has its own close button.
        showCloseButton: false
        accessibleName: tr.text("platform.select_platform")
        open: sheets.platformStore ? sheets.platformStore.showPlatformPicker : false
        closeLabel: tr.text("common.close")
        onClosed: if (sheets.platformStore) sheets.platformStore.showPlatformPicker = false

        Loader {
            active: platformPickerSheet.open || platformPickerSheet.isShown
            focus: true
            sourceComponent: PlatformPickerSheet {
                onCloseRequested: platformPickerSheet.dismiss()
            }
        }
    }

    // 4. The stream key for the YouTube platform.
    Sheet {
        id: streamKeySheet
        objectName: "streamKeySheet"
        accessibleName: tr.text("platform.youtube_stream_key_title")
        // The screen inside has its own close button.
        showCloseButton: false
        open: sheets.platformStore ? sheets.platformStore.showKeySheetForYouTube : false
        closeLabel: tr.text("common.close")
        onClosed: if (sheets.platformStore) sheets.platformStore.showKeySheetForYouTube = false

        Loader {
            active: streamKeySheet.open || streamKeySheet.isShown
            focus: true
            sourceComponent: StreamKeySheet {
                onCloseRequested: streamKeySheet.dismiss()
            }
        }
    }

    // 5. A capture device that may not be used: a page over the whole screen
    // until a later check finds it allowed.
    Loader {
        id: permissionCover
        objectName: "permissionCover"
        anchors.fill: parent
        active: sheets.store ? sheets.store.missingPermission !== "" : false
        sourceComponent: Item {
            // Nothing behind the cover is reachable.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                onWheel: (wheel) => wheel.accepted = true
            }
            PermissionRequiredScreen {
                anchors.fill: parent
                kind: sheets.store ? sheets.store.missingPermission : ""
                // The device opens now: the store checks again and, once
                // nothing is missing, the cover goes.
                onAccessGranted: if (sheets.store) sheets.store.checkPermissionsAndStart()
            }
        }
    }

    // 6. Settings, at a medium and a large height.
    Sheet {
        id: settingsSheet
        objectName: "settingsSheet"
        accessibleName: tr.text("common.settings")
        // The screen inside has its own close button.
        showCloseButton: false
        open: sheets.viewModel ? sheets.viewModel.showSettingsSheet : false
        detents: true
        closeLabel: tr.text("common.close")
        onClosed: if (sheets.viewModel) sheets.viewModel.showSettingsSheet = false

        Loader {
            active: settingsSheet.open || settingsSheet.isShown
            focus: true
            sourceComponent: SettingsScreen {
                onCloseRequested: settingsSheet.dismiss()
            }
        }
    }

    // 7. The history; an entry opens its preview over it.
    Sheet {
        id: historySheet
        objectName: "historySheet"
        accessibleName: tr.text("history.title")
        open: sheets.viewModel ? sheets.viewModel.showHistorySheet : false
        showCloseButton: false
        onClosed: if (sheets.viewModel) sheets.viewModel.showHistorySheet = false

        Loader {
            id: historyLoader
            active: historySheet.open || historySheet.isShown
            focus: true
            sourceComponent: HistoryScreen {
                onClosed: historySheet.dismiss()
            }
        }
    }

    readonly property HistoryViewModel historyViewModel: historyLoader.item ? historyLoader.item.viewModel : null

    Sheet {
        id: historyPreviewSheet
        objectName: "historyPreviewSheet"
        open: sheets.historyViewModel ? sheets.historyViewModel.previewOpen : false
        showCloseButton: false
        largeFraction: 0.94
        maxPanelWidth: 1100
        onClosed: if (sheets.historyViewModel) sheets.historyViewModel.closePreview()

        Loader {
            active: historyPreviewSheet.open || historyPreviewSheet.isShown
            focus: true
            // Made afresh for every open (the sheet is modal over the
            // history, so no second open comes while it shows).
            sourceComponent: sheets.historyViewModel && sheets.historyViewModel.previewKind === HistoryListModel.Photo
                             ? historyPhotoPreview : historyVideoPreview
        }
        Component {
            id: historyVideoPreview
            VideoPreviewScreen {
                urls: sheets.historyViewModel ? sheets.historyViewModel.previewUrls : []
                onCloseRequested: historyPreviewSheet.dismiss()
            }
        }
        Component {
            id: historyPhotoPreview
            PhotoPreviewScreen {
                images: sheets.historyViewModel ? sheets.historyViewModel.previewUrls : []
                onCloseRequested: historyPreviewSheet.dismiss()
            }
        }
    }

    // 8. Live streaming failed.
    AlertDialog {
        objectName: "liveAlert"
        open: sheets.store ? sheets.store.liveAlert.isValid : false
        title: sheets.store ? sheets.store.liveAlert.title : ""
        message: sheets.store ? sheets.store.liveAlert.message : ""
        defaultText: tr.text("common.ok")
        onClosed: presentations.liveAlertDismissed()
    }

    // 9. Saving to the photo library, or filing in the history, failed.
    AlertDialog {
        objectName: "saveAlert"
        open: sheets.store ? sheets.store.saveAlert.isValid : false
        title: sheets.store ? sheets.store.saveAlert.title : ""
        message: sheets.store ? sheets.store.saveAlert.message : ""
        defaultText: tr.text("common.settings")
        cancelText: tr.text("common.ok")
        onAccepted: MediaShare.openAppSettings()
        onClosed: presentations.saveAlertDismissed()
    }

    // 10. Saved.
    Toast {
        objectName: "savedToast"
        // Where the capture went: the videos or the photos folder.
        text: tr.text(sheets.store ? sheets.store.savedToastKey : "common.saved_to_photos")
        presenter: ToastPresenter {
            edge: ToastPresenter.Top
            isPresented: sheets.store ? sheets.store.showSavedToast : false
        }
    }

    // A camera that was missing sends pictures again.
    Toast {
        id: deviceToast
        objectName: "deviceToast"
        // Kept while it fades out after the store cleared it.
        property string shownText
        text: shownText
        presenter: ToastPresenter {
            edge: ToastPresenter.Top
            isPresented: sheets.store ? sheets.store.deviceToast !== "" : false
        }
        Connections {
            target: sheets.store
            function onDeviceToastChanged() {
                if (sheets.store.deviceToast !== "")
                    deviceToast.shownText = sheets.store.deviceToast
            }
        }
    }

    // 11. Once per launch, after a preview closed.
    AlertDialog {
        objectName: "reviewAlert"
        open: presentations.reviewHelper.showRatingAlert
        title: tr.text("camera.review.title", [Qt.application.name || "Kestrel"])
        message: tr.text("camera.review.message")
        defaultText: tr.text("camera.review.love")
        cancelText: tr.text("camera.review.no")
        onAccepted: presentations.reviewHelper.answerPositively()
        onClosed: presentations.reviewHelper.showRatingAlert = false
    }
}
