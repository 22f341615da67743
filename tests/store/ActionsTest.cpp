// The screen's actions: recording with its timer and feedback, what becomes
// of a finished recording, photos, the flash.
#include "StoreFixture.h"

#include <QFileInfo>
#include <QSignalSpy>

using namespace kestrel;
using namespace kestrel::test;
using namespace std::chrono_literals;

using Actions = StoreFixture;

// Drives a camera store through its actions and checks what the screen would read afterwards:
// state getters, change signals, played sounds and the log. A test builds the store with make(),
// usually starts the session with activate(), triggers an action and then waits with waitUntil(),
// because recordings, photos and their filing finish later than the call that began them. Tests
// with several rows build one store per row and reset it at the end of the row. The preferences,
// the clock and the history come from the fixture, so a test can change them under a live store.
TEST_F(Actions, RecordingShowsItsTimerAndEndsWithASessionRestart)
{
    make();
    activate();
    store->setCaptureMode(CameraStore::CaptureMode::video);
    store->shutterTapped();
    ASSERT_TRUE(store->isRecording());
    EXPECT_EQ(store->recordingTimeText(), QStringLiteral("00:00"));
    EXPECT_EQ(sounds, std::vector<int>{1117});

    // The fixture's clock is moved by hand, so an hour passes at once. 3599 s is 59 min 59 s and
    // still fits the two-part form; one second more gives 3600 s, where an hours part without a
    // leading zero appears. The text follows the clock a little later, hence the waits.
    clock += 3599s;
    ASSERT_TRUE(waitUntil([&] { return store->recordingTimeText() == QStringLiteral("59:59"); }));
    clock += 1s;
    ASSERT_TRUE(waitUntil([&] { return store->recordingTimeText() == QStringLiteral("1:00:00"); }));

    store->startRecording();
    EXPECT_EQ(count("Ignoring startRecording; already recording"), 1);
    ASSERT_TRUE(recordingHasFrames());

    prefs->setBool(QString::fromLatin1(prefs::cameraSoundEnabled), false); // read at the moment of use
    lines();
    // From here the log holds what the second tap causes, so the searches below cannot match an
    // earlier session start.
    logged.clear();
    store->shutterTapped();
    EXPECT_FALSE(store->isRecording());
    // isNull() is stricter than isEmpty(): an empty but non-null text would fail here.
    EXPECT_TRUE(store->recordingTimeText().isNull());
    EXPECT_EQ(sounds, std::vector<int>{1117});
    const int stopped = indexOf("CameraStore stopRecording showPreview=true");
    ASSERT_GE(stopped, 0);
    // Each search begins at the previous hit, so the three lines must come in this order:
    // recording stop, session stop, session start. A line that is absent gives a negative index.
    const int sessionStop = indexOf("CameraStore stopSession", stopped);
    ASSERT_GE(sessionStop, 0);
    EXPECT_GE(indexOf("CameraStore startSession", sessionStop), 0);
    EXPECT_EQ(store->lastSessionStopReason(), CameraStore::SessionStopReason::userStop);

    // This stop is ignored, and its false must not replace the preview wish of the tap before it:
    // the preview still has to open below.
    store->stopRecording(false);
    EXPECT_EQ(count("Ignoring stopRecording; not currently recording"), 1);
    ASSERT_TRUE(waitUntil([&] { return store->showPreview(); }, 30000));
}

// What a finished recording leads to, by auto-save, save outcome, history and preview wish.
TEST_F(Actions, FinishedRecording)
{
    struct Case {
        const char* name;
        bool autoSave;
        StoreOptions options;
        bool showPreviewWanted;
        bool previewOpens;
        // Compared only in rows where previewOpens is true; it says whether the first URL lies
        // under the history's base directory.
        bool previewFromHistory; // else the engine's own files
        bool toast;
        const char* saveAlert; // the save alert's title and message, or none
    };
    // The fourth row traced: auto-save is on but the save fails, so no toast signal arrives, the
    // wanted preview stays closed and the alert reads title, colon, message. In the last row the
    // history takes no entry, so the alert and the preview both appear.
    const Case cases[] = {
        {"preview of the history entry", false, {}, true, true, true, false, nullptr},
        {"no preview wanted", false, {}, false, false, false, false, nullptr},
        {"auto-save never previews", true, {}, true, false, false, true, nullptr},
        {"failed save raises the alert", true, {.savesFail = true}, true, false, false, false,
         "common.photos: media.save.could_not_save"},
        {"no history entry: the alert, and a preview of the recordings", false, {.historyWorks = false}, true, true,
         false, false, "history.title: history.error.movie_not_filed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs->setBool(QString::fromLatin1(prefs::autoSaveToPhotos), c.autoSave);
        make(c.options);
        activate();
        QSignalSpy toasts(store.get(), &CameraStore::showSavedToastChanged);
        store->startRecording();
        // Created after startRecording() so that list changes made by the start cannot count
        // towards the two signals the wait below looks for.
        QSignalSpy urls(store.get(), &CameraStore::previewURLsChanged);
        ASSERT_TRUE(recordingHasFrames());
        store->stopRecording(c.showPreviewWanted);
        EXPECT_EQ(store->unfiledCaptures(), 1) << "the stopped recording is on its way to the history";
        ASSERT_TRUE(waitUntil([&] { return store->unfiledCaptures() == 0; }, 30000));
        // Done: the preview opened, the toast came and went, the alert showed,
        // or the list filled with the movie and emptied again.
        ASSERT_TRUE(waitUntil([&] {
            // The second row ends without preview, toast or alert, so the URL list has to show its
            // end. An empty list alone would not do, since it is also empty before the movie
            // arrives; two signals prove that it was filled in between.
            return store->showPreview() || toasts.count() >= 2 || store->saveAlert()
                || (urls.count() >= 2 && store->previewURLs().isEmpty());
        }, 30000));
        settle(300); // the toast hides after 150 ms

        EXPECT_EQ(store->showPreview(), c.previewOpens);
        // The wish must be used up in every row, also where no preview opened, or it could carry
        // over to a later recording.
        EXPECT_FALSE(store->pendingShowPreview());
        if (c.previewOpens) {
            ASSERT_FALSE(store->previewURLs().isEmpty());
            const QString first = store->previewURLs().front();
            EXPECT_TRUE(QFileInfo::exists(first));
            EXPECT_EQ(first.startsWith(history->baseDirectory()), c.previewFromHistory) << first.toStdString();
            store->setShowPreview(false);
            EXPECT_TRUE(store->previewURLs().isEmpty()) << "closing the preview clears its list";
        } else {
            EXPECT_TRUE(store->previewURLs().isEmpty());
        }
        EXPECT_EQ(toasts.count(), c.toast ? 2 : 0) << "the toast shows and hides again";
        if (c.toast) {
            EXPECT_EQ(store->savedToastKey(), "common.saved_to_videos") << "a movie goes to the videos folder";
        }
        EXPECT_EQ(store->saveAlert().has_value(), c.saveAlert != nullptr);
        // The EXPECT above does not end the test when it fails, so the alert is checked again
        // before it is dereferenced.
        if (c.saveAlert && store->saveAlert()) {
            EXPECT_EQ(store->saveAlert()->title + QStringLiteral(": ") + store->saveAlert()->message,
                      QString::fromLatin1(c.saveAlert));
        }
        if (c.options.historyWorks) {
            EXPECT_EQ(history->entries().size(), 1);
        }
        store.reset();
    }
    prefs->setBool(QString::fromLatin1(prefs::autoSaveToPhotos), false);
}

// The two taps follow each other without a wait, so the second capture overtakes the first. The
// sound preference is off for the first tap and on for the second; the single sound therefore
// belongs to the second and shows that the preference is read at each tap.
TEST_F(Actions, ShutterTwiceInPhotoModeKeepsOnlyTheSecondPhoto)
{
    make();
    activate();
    store->setCaptureMode(CameraStore::CaptureMode::photo);
    QSignalSpy flashes(store.get(), &CameraStore::shutterFlashVisibleChanged);
    prefs->setBool(QString::fromLatin1(prefs::cameraSoundEnabled), false);
    store->shutterTapped();
    prefs->setBool(QString::fromLatin1(prefs::cameraSoundEnabled), true);
    store->shutterTapped();
    EXPECT_EQ(sounds, std::vector<int>{1108});
    EXPECT_TRUE(store->shutterFlashVisible());

    ASSERT_TRUE(waitUntil([&] { return store->showPhotoPreview(); }, 20000));
    ASSERT_TRUE(store->photoTriple());
    EXPECT_TRUE(store->photoTriple()->composed && store->photoTriple()->full && store->photoTriple()->pip);
    ASSERT_TRUE(waitUntil([&] { return history->entries().size() == 1; }, 20000));
    settle(300);
    // The list is read again so that a first photo filed late would raise the count to two.
    history->reload();
    settle(300);
    EXPECT_EQ(history->entries().size(), 1) << "the first capture was superseded";
    EXPECT_FALSE(store->liveAlert());
    // One flash gives two signals, shown and hidden; the second tap may add more, so this is a
    // lower bound.
    EXPECT_GE(flashes.count(), 2);
    EXPECT_FALSE(store->shutterFlashVisible());

    store->setShowPhotoPreview(false);
    EXPECT_FALSE(store->photoTriple()) << "closing the preview drops the photo";
}

// One camera is enough for a photo: its picture alone is the composed
// image, and no other picture is taken or filed.
TEST_F(Actions, PhotoWithOneCameraIsThatCameraAlone)
{
    make({.withFront = false});
    activate();
    store->capturePhoto();
    // Waiting for either outcome lets a failed capture end the wait early and print its own
    // message in the next check.
    ASSERT_TRUE(waitUntil([&] { return store->photoTriple().has_value() || store->liveAlert().has_value(); }, 20000));
    ASSERT_FALSE(store->liveAlert().has_value()) << store->liveAlert()->message.toStdString();
    const PhotoTriple& photo = *store->photoTriple();
    ASSERT_TRUE(photo.composed && photo.full);
    EXPECT_EQ(photo.pip, nullptr);
    EXPECT_TRUE(store->showPhotoPreview());
    ASSERT_TRUE(waitUntil([&] { return store->unfiledCaptures() == 0; }, 20000));
}

// A photo asked for before the cameras' first frames: it waits for them and
// is taken, or, when they never come, fails with a photo alert.
TEST_F(Actions, PhotoBeforeTheFirstFrames)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
        bool sessionStarts;
        bool taken;
    };
    const Case cases[] = {
        {"frames arrive while it waits", std::chrono::milliseconds(20000), true, true},
        {"no frames come", std::chrono::milliseconds(200), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make({.photoFrameWait = c.wait});
        store->capturePhoto(); // before the session started
        // A capture counts as unfiled from the request on, before any frame exists. The failing
        // row has to bring the count back to 0 as well.
        EXPECT_EQ(store->unfiledCaptures(), 1);
        if (c.sessionStarts)
            store->handleScenePhase(CameraStore::ScenePhase::active);
        ASSERT_TRUE(waitUntil([&] { return store->showPhotoPreview() || store->liveAlert().has_value(); }, 30000));
        EXPECT_EQ(store->showPhotoPreview(), c.taken);
        if (c.taken) {
            EXPECT_FALSE(store->liveAlert());
            ASSERT_TRUE(waitUntil([&] { return store->unfiledCaptures() == 0; }, 20000));
            // Filed; the history's list follows with its own reload.
            EXPECT_TRUE(waitUntil([&] { return history->entries().size() == 1; }, 20000));
        } else {
            ASSERT_TRUE(store->liveAlert());
            EXPECT_EQ(store->liveAlert()->title, QStringLiteral("camera.alert.photo_error"));
            EXPECT_EQ(store->liveAlert()->message, QStringLiteral("camera.alert.photo_no_frames"));
            EXPECT_EQ(store->unfiledCaptures(), 0);
        }
        store.reset();
    }
}

TEST_F(Actions, FlashCyclesAndDrivesOnlyTheBackTorch)
{
    make();
    activate();
    const std::pair<FlashMode, TorchMode> cycle[] = {
        {FlashMode::on, TorchMode::on}, {FlashMode::automatic, TorchMode::automatic}, {FlashMode::off, TorchMode::off}};
    for (const auto& [flash, torch] : cycle) {
        store->cycleFlash();
        EXPECT_EQ(store->flashMode(), flash);
        EXPECT_EQ(backCamera()->torchMode(), torch);
    }
    store->setFlashMode(FlashMode::on);
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::off) << "assigning the mode leaves the torch alone";
    // The torch must be off after the stop, so that the on seen after startSession() can only come
    // from the start applying the stored mode.
    store->stopSession(CameraStore::SessionStopReason::userStop);
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::off);
    store->startSession();
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::on) << "a session start applies the mode";
}

TEST_F(Actions, ClosingTheScreenWhileARecordingIsFiledIsQuiet)
{
    make();
    activate();
    store->startRecording();
    ASSERT_TRUE(recordingHasFrames());
    store->stopRecording(true);
    // The engine reported the movie: its filing into the history has begun.
    ASSERT_TRUE(waitUntil([&] { return !store->previewURLs().isEmpty(); }, 30000));
    // The store is destroyed while the history is still filing. drainHistory() lets that work
    // finish, and the reload then has to find the entry without any store.
    store.reset();
    drainHistory();
    history->reload();
    EXPECT_TRUE(waitUntil([&] { return history->entries().size() == 1; }, 10000)) << "the recording is kept";
}
