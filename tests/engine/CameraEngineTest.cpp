#include "core/capture/CameraEngine.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "platform/Preferences.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/CaptureDeviceDirectory.h"
#include "platform/camera/SyntheticCamera.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>

using namespace kestrel;

namespace {

class RecordingDelegate : public CameraEngineDelegate {
public:
    std::vector<QString> composed, back, front;
    void cameraEngineDidFinishComposedMovie(const QString& path) override { composed.push_back(path); }
    void cameraEngineDidFinishBackMovie(const QString& path) override { back.push_back(path); }
    void cameraEngineDidFinishFrontMovie(const QString& path) override { front.push_back(path); }
};

struct Rig {
    std::unique_ptr<Preferences> prefs;
    std::shared_ptr<CaptureSessionCoordinator> coordinator;
    std::unique_ptr<CameraEngine> engine;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    explicit Rig(bool withFront, const char* name)
    {
        const auto file = QString::fromStdString(test::sandbox()) + "/engine/" + name + ".ini";
        QFile::remove(file);
        prefs = std::make_unique<Preferences>(file);
        std::vector<std::shared_ptr<CameraSource>> cameras{
            std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::back))};
        if (withFront)
            cameras.push_back(std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::front)));
        auto devices = std::make_shared<CaptureDeviceDirectory>(
            cameras, std::vector<std::shared_ptr<MicrophoneSource>>{std::make_shared<SyntheticMicrophone>()});
        coordinator = std::make_shared<CaptureSessionCoordinator>(devices, *prefs);
        CameraEngine::Options options;
        options.finishDelaySeconds = 0.05;
        options.writer.x264Preset = "superfast";
        engine = std::make_unique<CameraEngine>(coordinator, SizeF{390, 844}, options);
        engine->setDelegate(delegate);
    }

    ~Rig()
    {
        engine->stopSession();
        engine.reset();
    }

    bool bothCamerasDelivered()
    {
        return test::waitUntil([&] {
            const auto s = engine->compositionState();
            return s.gotBack && s.gotFront;
        }, 10000);
    }

    void runFor(int ms) { test::waitUntil([] { return false; }, ms); }
};

QJsonObject probe(const QString& file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file});
    ffprobe.waitForFinished(60000);
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

int countStreams(const QJsonObject& info, const char* type)
{
    int n = 0;
    for (const auto& s : info["streams"].toArray())
        n += s.toObject()["codec_type"].toString() == type;
    return n;
}

} // namespace

TEST(CameraEngine, RecordsTheComposedPictureAndSoundFromBothCameras)
{
    Rig rig(true, "multicam");
    rig.engine->startSession();
    ASSERT_TRUE(rig.bothCamerasDelivered());
    EXPECT_EQ(rig.coordinator->mode(), CaptureSessionCoordinator::Mode::multiCam);

    rig.engine->startRecording();
    rig.runFor(1500);
    rig.engine->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !rig.delegate->composed.empty(); }, 20000));
    EXPECT_TRUE(rig.delegate->back.empty() && rig.delegate->front.empty()) << "no sidecars with both cameras";

    const auto info = probe(rig.delegate->composed.front());
    ASSERT_EQ(countStreams(info, "video"), 1);
    EXPECT_EQ(countStreams(info, "audio"), 1);
    const auto video = info["streams"].toArray()[0].toObject();
    EXPECT_EQ(video["width"].toInt(), 1080);
    EXPECT_EQ(video["height"].toInt(), 1920);
    const int frames = video["nb_read_frames"].toString().toInt();
    EXPECT_GE(frames, 15) << "about 45 frames at 30 fps, fewer on a loaded machine";
    EXPECT_LE(frames, 60);
    EXPECT_GT(rig.engine->composedFrameCount(), 0);
}

TEST(CameraEngine, SingleCameraRecordsOnlyTheBackSidecarAndHasNoPhoto)
{
    Rig rig(false, "single");
    rig.engine->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return rig.engine->compositionState().gotBack; }, 10000));
    EXPECT_EQ(rig.coordinator->mode(), CaptureSessionCoordinator::Mode::singleBack);
    EXPECT_TRUE(rig.coordinator->isBackMovieAttached());

    rig.engine->startRecording();
    rig.runFor(800);
    rig.engine->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !rig.delegate->back.empty(); }, 20000));
    rig.runFor(300);
    EXPECT_TRUE(rig.delegate->composed.empty()) << "no composed movie without a second camera";
    EXPECT_EQ(rig.engine->composedFrameCount(), 0);
    EXPECT_EQ(countStreams(probe(rig.delegate->back.front()), "video"), 1);

    try {
        rig.engine->capturePhoto();
        ADD_FAILURE() << "a photo needs both cameras";
    } catch (const PhotoCaptureError& e) {
        EXPECT_EQ(e.kind, PhotoCaptureError::Kind::framesUnavailable);
    }
}

TEST(CameraEngine, PhotoFollowsWhichCameraIsMain)
{
    Rig rig(true, "photo");
    rig.engine->startSession();
    ASSERT_TRUE(rig.bothCamerasDelivered());

    auto centre = [](const PixelBufferRef& b) {
        const auto* p = b->data(0) + (b->height() / 2) * b->stride(0) + (b->width() / 2) * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto backMain = rig.engine->capturePhoto();
    for (const auto& image : {backMain.full, backMain.pip, backMain.composed}) {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format(), PixelFormat::bgra);
        EXPECT_EQ(image->width(), 1080);
        EXPECT_EQ(image->height(), 1920);
    }
    EXPECT_NE(std::memcmp(backMain.full->data(0), backMain.pip->data(0), backMain.full->byteSize() / 4), 0)
        << "the two cameras show different scenes";

    rig.engine->setFrontFullScreen(true);
    const auto frontMain = rig.engine->capturePhoto();
    // Swapped: the main picture is now the front camera's scene, the window the back's.
    EXPECT_NE(centre(frontMain.full), centre(backMain.full));

    // A setter called from work already on the composition queue applies inline.
    const double size = rig.engine->renderOnCompositionQueue([&] {
        rig.engine->setPipSize(321);
        return rig.engine->compositionState().pipSize;
    });
    EXPECT_EQ(size, 321);

    rig.engine->stopSession(); // no new frames, so the reset is not refilled at once
    rig.runFor(300);
    rig.engine->resetFrames();
    EXPECT_THROW(rig.engine->capturePhoto(), PhotoCaptureError);
}
