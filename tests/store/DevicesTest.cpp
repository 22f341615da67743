// Cameras that stop sending pictures: the screen names them and shows the
// others, the shutter goes on with what delivers or refuses saying which
// camera is missing, a recording without pictures says so and never ends
// without a word, and a camera that is back is welcomed with a toast.
#include "StoreFixture.h"

using namespace kestrel;
using namespace kestrel::test;
using Event = CaptureLifecycleCoordinator::Event;
using EventKind = CaptureLifecycleCoordinator::Event::Kind;

namespace {

// The English texts these tests read, with the device's name in them.
QString english(const QString& key)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("camera.notice.no_picture"), QStringLiteral("%@ is not sending a picture")},
        {QStringLiteral("camera.alert.no_picture_from"), QStringLiteral("No picture is coming from %@.")},
        {QStringLiteral("camera.alert.nothing_recorded_from"), QStringLiteral("Nothing was recorded: no picture came from %@.")},
        {QStringLiteral("camera.notice.recording_no_picture_from"), QStringLiteral("No picture is reaching the recording: %@ sends none.")},
    };
    return texts.value(key, key);
}

using Devices = StoreFixture;

} // namespace

TEST_F(Devices, AMissingCameraIsNamedTheOtherFillsTheScreenAndTheRecordingAndItIsWelcomedBack)
{
    make({.missingAfter = std::chrono::milliseconds(300), .localized = english});
    activate();
    ASSERT_TRUE(waitUntil([&] { return store->hasTwoCameras(); }));
    const QString backName = QString::fromStdString(backCamera()->localizedName());

    synthetic(0)->simulateInterruption();
    ASSERT_TRUE(waitUntil([&] { return !store->deviceNotice().isEmpty(); }, 10000));
    EXPECT_EQ(store->deviceNotice(), backName + QStringLiteral(" is not sending a picture"));
    EXPECT_EQ(store->backPreviewLayer(), nullptr) << "no frozen last picture";
    EXPECT_NE(store->frontPreviewLayer(), nullptr);
    EXPECT_FALSE(store->hasTwoCameras());
    EXPECT_EQ(store->mainPreviewLayer(), store->frontPreviewLayer()) << "the other camera fills the screen";
    EXPECT_EQ(store->otherPreviewLayer(), nullptr);

    // The recording goes on with the front camera and is filed.
    store->startRecording();
    ASSERT_TRUE(store->isRecording()) << (store->liveAlert() ? store->liveAlert()->message.toStdString() : "");
    ASSERT_TRUE(recordingHasFrames(5));
    store->stopRecording(false);
    ASSERT_TRUE(waitUntil([&] { return store->unfiledCaptures() == 0 && history->entries().size() == 1; }, 30000));
    EXPECT_FALSE(store->liveAlert());

    // Stopped while recording: the recording ends and is filed, and an alert says why.
    store->startRecording();
    ASSERT_TRUE(recordingHasFrames(5));
    store->handleLifecycleEvent(Event::of(EventKind::captureSessionInterrupted));
    EXPECT_FALSE(store->isRecording());
    ASSERT_TRUE(store->liveAlert());
    ASSERT_TRUE(waitUntil([&] { return store->unfiledCaptures() == 0 && history->entries().size() == 2; }, 30000));

    // Back: the notice goes, both pictures return, the alert closes, and a
    // toast says so for a moment.
    synthetic(0)->resumeAfterInterruption();
    ASSERT_TRUE(waitUntil([&] { return store->deviceNotice().isEmpty() && store->hasTwoCameras(); }, 10000));
    EXPECT_EQ(store->deviceToast(), QStringLiteral("camera.toast.reconnected"));
    EXPECT_FALSE(store->liveAlert()) << "the alert closed by itself";
    EXPECT_TRUE(waitUntil([&] { return store->deviceToast().isEmpty(); }, 5000)) << "the toast goes away";
}

TEST_F(Devices, TheShutterRefusesNamingTheCameraWhenNoneSendsPictures)
{
    make({.withFront = false, .missingAfter = std::chrono::milliseconds(300), .localized = english});
    activate();
    const QString name = QString::fromStdString(backCamera()->localizedName());
    synthetic(0)->simulateInterruption();
    ASSERT_TRUE(waitUntil([&] { return !store->deviceNotice().isEmpty(); }, 10000));
    const QString refusal = QStringLiteral("No picture is coming from %1.").arg(name);

    struct Case {
        const char* name;
        std::function<void()> press;
        const char* title;
    };
    const Case cases[] = {
        {"record", [&] { store->startRecording(); }, "camera.alert.recording_error"},
        {"photo", [&] { store->capturePhoto(); }, "camera.alert.photo_error"},
        {"live", [&] { store->startLive(); }, "camera.alert.live_streaming_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->setLiveAlertValue({});
        c.press();
        ASSERT_TRUE(store->liveAlert());
        EXPECT_EQ(store->liveAlert()->title, QString::fromLatin1(c.title));
        EXPECT_EQ(store->liveAlert()->message, refusal);
        EXPECT_FALSE(store->isRecording());
        EXPECT_FALSE(store->isStreaming());
        EXPECT_EQ(store->unfiledCaptures(), 0) << "nothing was taken";
    }
    settle(100);
    EXPECT_EQ(store->liveState().kind, CaptureActions::LiveState::Case::idle) << "no stream was started";
}

TEST_F(Devices, ARecordingWithoutPicturesSaysSoAndItsStopSaysWhyNothingWasFiled)
{
    make({.withFront = false, .missingAfter = std::chrono::milliseconds(1500), .localized = english});
    activate();
    const QString name = QString::fromStdString(backCamera()->localizedName());
    synthetic(0)->simulateInterruption();
    settle(200); // pictures already on their way are composed and dropped
    store->startRecording(); // the camera is not counted missing yet
    ASSERT_TRUE(store->isRecording());
    settle(100);
    EXPECT_TRUE(store->recordingNotice().isEmpty());
    clock += std::chrono::seconds(3);
    ASSERT_TRUE(waitUntil([&] { return !store->recordingNotice().isEmpty(); }, 10000));
    // Named once the engine counts it missing.
    ASSERT_TRUE(waitUntil([&] { return store->engine().cameraStatuses().back.missing; }, 10000));
    store->stopRecording(true);
    EXPECT_TRUE(store->recordingNotice().isEmpty());
    ASSERT_TRUE(store->liveAlert());
    EXPECT_EQ(store->liveAlert()->title, QStringLiteral("camera.alert.recording_error"));
    EXPECT_EQ(store->liveAlert()->message, QStringLiteral("Nothing was recorded: no picture came from %1.").arg(name));
    EXPECT_EQ(store->unfiledCaptures(), 0);
    settle(200);
    EXPECT_TRUE(history->entries().empty());
}
