/*
 * Drives a CameraEngine with synthetic cameras and a synthetic microphone and checks its state,
 * its photos and the movies it writes. A test builds a Rig, starts the session, waits until
 * pictures have arrived, then records or takes photos. Finished movies are announced through the
 * delegate some time after stopRecording(), so tests wait for a path before opening the file.
 * Movies are read back with the external programs ffprobe and ffmpeg, which must be installed.
 * Waits are mostly tied to frame counts rather than elapsed time, so that a slow machine does not
 * change the result.
 */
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

// Keeps the announced paths in one list per kind of movie, so a test can check both that a movie
// came and that another kind did not.
class RecordingDelegate : public CameraEngineDelegate {
public:
    std::vector<QString> composed, back, front;
    void cameraEngineDidFinishComposedMovie(const QString& path) override { composed.push_back(path); }
    void cameraEngineDidFinishBackMovie(const QString& path) override { back.push_back(path); }
    void cameraEngineDidFinishFrontMovie(const QString& path) override { front.push_back(path); }
};

// Owns one complete engine setup for a test. Members are destroyed in reverse order of
// declaration, so the preferences and the coordinator outlast the engine that is built on them.
struct Rig {
    std::unique_ptr<Preferences> prefs;
    std::shared_ptr<CaptureSessionCoordinator> coordinator;
    std::unique_ptr<CameraEngine> engine;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    // Without the front camera the directory holds a single back camera, which puts the session in
    // single-camera mode. The name becomes the settings file's name, and missingAfter sets how
    // long a silent camera is tolerated before it counts as missing.
    explicit Rig(bool withFront, const char* name, std::chrono::milliseconds missingAfter = std::chrono::milliseconds(1500))
    {
        const auto file = QString::fromStdString(test::sandbox()) + "/engine/" + name + ".ini";
        // Settings left by an earlier run in the same sandbox would change the layout or
        // orientation, so each rig starts from defaults.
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
        options.writer.speed = H264Encoder::Speed::superfast;
        options.missingAfter = missingAfter;
        // The 390 by 844 view size is repeated in FiveSecondRecordingEndToEnd, where the window's
        // expected place is worked out from it; change both together.
        engine = std::make_unique<CameraEngine>(coordinator, SizeF{390, 844}, options);
        engine->setDelegate(delegate);
    }

    ~Rig()
    {
        // The delegate is declared after the engine and would be destroyed first. Stopping and
        // resetting here ends the engine while its delegate is still alive.
        engine->stopSession();
        engine.reset();
    }

    // The position must have an input, since the pointer is used unchecked; ask for the front
    // camera only in a rig built with one. A camera of another type would give null.
    std::shared_ptr<SyntheticCamera> camera(CameraPosition position) const
    {
        auto input = position == CameraPosition::front ? coordinator->frontInput() : coordinator->backInput();
        return std::dynamic_pointer_cast<SyntheticCamera>(input->camera());
    }

    // Needs a rig with a front camera: otherwise gotFront stays false and the wait ends after ten
    // seconds with false.
    bool bothCamerasDelivered()
    {
        return test::waitUntil([&] {
            const auto s = engine->compositionState();
            return s.gotBack && s.gotFront;
        }, 10000);
    }

    // The condition never holds, so the wait lasts its full time.
    void runFor(int ms) { test::waitUntil([] { return false; }, ms); }
};

// With -count_frames ffprobe decodes the whole movie and reports nb_read_frames, the frames that
// can really be decoded. If ffprobe fails, the output does not parse and the object is empty, so
// stream counts come out as 0.
QJsonObject probe(const QString& file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file});
    ffprobe.waitForFinished(60000);
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// Adds each comparison as 0 or 1: one video and one audio stream give 1 for "video".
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
    // Fifteen frames written, however long a loaded machine takes for them.
    ASSERT_TRUE(test::waitUntil([&] { return rig.engine->writer().stats().framesAppended >= 15; }, 30000));
    rig.engine->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !rig.delegate->composed.empty(); }, 20000));
    EXPECT_TRUE(rig.delegate->back.empty() && rig.delegate->front.empty()) << "no sidecars with both cameras";

    const auto info = probe(rig.delegate->composed.front());
    ASSERT_EQ(countStreams(info, "video"), 1);
    EXPECT_EQ(countStreams(info, "audio"), 1);
    // Takes the first stream to be the video, so the writer has to put the video track before the
    // audio track.
    const auto video = info["streams"].toArray()[0].toObject();
    EXPECT_EQ(video["width"].toInt(), 1080);
    EXPECT_EQ(video["height"].toInt(), 1920);
    // ffprobe writes this count as a JSON string, so a direct toInt() on the value would give 0.
    const int frames = video["nb_read_frames"].toString().toInt();
    EXPECT_GE(frames, 15) << "every frame written before the stop is in the movie";
    EXPECT_LE(frames, 60);
    EXPECT_GT(rig.engine->composedFrameCount(), 0);
}

// One camera is a whole session: its picture alone fills the frame, in the
// movie and in the photo, in either frame orientation; no second movie of
// the same camera is recorded beside it.
TEST(CameraEngine, OneCameraRecordsAndPhotographsItsPictureAloneInEitherFrame)
{
    for (const FrameOrientation orientation : {FrameOrientation::portrait, FrameOrientation::landscape}) {
        const SizeF size = frameSizeFor(orientation);
        SCOPED_TRACE(frameOrientationName(orientation));
        Rig rig(false, frameOrientationName(orientation));
        // Set before the session starts, so the first composed picture already has the right size.
        ASSERT_TRUE(rig.engine->setFrameOrientation(orientation));
        rig.engine->startSession();
        ASSERT_TRUE(test::waitUntil([&] { return rig.engine->compositionState().gotBack; }, 10000));
        EXPECT_EQ(rig.coordinator->mode(), CaptureSessionCoordinator::Mode::singleBack);
        EXPECT_TRUE(rig.engine->isSingleCamera());
        EXPECT_FALSE(rig.coordinator->isBackMovieAttached());

        const PhotoTriple photo = rig.engine->capturePhoto();
        ASSERT_TRUE(photo.full && photo.composed);
        EXPECT_EQ(photo.pip, nullptr) << "no other camera, no other picture";
        EXPECT_EQ(photo.composed->width(), int(size.width));
        EXPECT_EQ(photo.composed->height(), int(size.height));
        // The composed picture is the main picture, pixel for pixel: no window drawn over it.
        EXPECT_EQ(std::memcmp(photo.composed->data(0), photo.full->data(0),
                              std::size_t(photo.full->stride(0)) * photo.full->height()),
                  0);

        rig.engine->startRecording();
        // Asks for the orientation not in use, portrait during the landscape pass and the reverse.
        // Asking for the current one would not show that a change is refused.
        EXPECT_FALSE(rig.engine->setFrameOrientation(FrameOrientation::portrait == orientation
                                                         ? FrameOrientation::landscape
                                                         : FrameOrientation::portrait))
            << "the frame does not turn under a running recording";
        ASSERT_TRUE(test::waitUntil([&] { return rig.engine->writer().stats().framesAppended >= 10; }, 30000));
        rig.engine->stopRecording();
        ASSERT_TRUE(test::waitUntil([&] { return !rig.delegate->composed.empty(); }, 30000));
        EXPECT_TRUE(rig.delegate->back.empty());
        const auto info = probe(rig.delegate->composed.front());
        QJsonObject video;
        // Finds the video by its type, so this check does not depend on the order of the tracks.
        for (const auto& stream : info["streams"].toArray())
            if (stream.toObject()["codec_type"].toString() == "video")
                video = stream.toObject();
        EXPECT_EQ(video["width"].toInt(), int(size.width));
        EXPECT_EQ(video["height"].toInt(), int(size.height));
        EXPECT_EQ(countStreams(info, "audio"), 1);
    }
}

TEST(CameraEngine, PhotoFollowsWhichCameraIsMain)
{
    Rig rig(true, "photo");
    rig.engine->startSession();
    ASSERT_TRUE(rig.bothCamerasDelivered());

    // Reads the three colour bytes in the middle of the picture in stored order, blue first. At
    // 1080 by 1920 that is row 960, starting 540 * 4 = 2160 bytes into the row. The order does not
    // matter here because results are only compared with each other.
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
    // Looks at the first quarter of the buffer only; a single differing byte there is enough to
    // tell the scenes apart.
    EXPECT_NE(std::memcmp(backMain.full->data(0), backMain.pip->data(0), backMain.full->byteSize() / 4), 0)
        << "the two cameras show different scenes";

    rig.engine->setFrontFullScreen(true);
    const auto frontMain = rig.engine->capturePhoto();
    // Swapped: the main picture is now the front camera's scene, the window the back's.
    EXPECT_NE(centre(frontMain.full), centre(backMain.full));

    // A setter called from work already on the composition queue applies inline.
    const double size = rig.engine->renderOnCompositionQueue([&] {
        // If the setter were queued behind the running job, the read that follows would still see
        // the old size and 321 would not come back.
        rig.engine->setPipSize(321);
        return rig.engine->compositionState().pipSize;
    });
    EXPECT_EQ(size, 321);

    rig.engine->stopSession(); // no new frames, so the reset is not refilled at once
    // Gives pictures already on their way time to arrive before the reset; one landing afterwards
    // would let the photo succeed.
    rig.runFor(300);
    rig.engine->resetFrames();
    // With no picture held from either camera there is nothing to photograph, and the engine
    // reports that by throwing instead of returning empty images.
    EXPECT_THROW(rig.engine->capturePhoto(), PhotoCaptureError);
}

namespace {

// Times come back in file order, which differs from display order when the encoder reorders
// frames, so callers must sort before measuring gaps. A line that is not a number counts as 0.
std::vector<double> videoPacketTimes(const QString& file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0", file});
    ffprobe.waitForFinished(60000);
    std::vector<double> times;
    for (const auto& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        times.push_back(line.toDouble());
    return times;
}

// One decoded frame as RGB, rows from the top.
QByteArray decodeFrame(const QString& file, double seconds)
{
    // Placing -ss before -i makes ffmpeg seek in the input before decoding. On failure the result
    // is empty or short, so check its size before reading pixels.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v", "1", "-f", "rawvideo",
                            "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(60000);
    return ffmpeg.readAllStandardOutput();
}

// Works only for frames 1080 pixels wide, with three bytes a pixel and no padding between rows.
// Pixel (20, 20) starts at byte (20 * 1080 + 20) * 3 = 64860. Bounds are not checked.
std::array<int, 3> pixel(const QByteArray& rgb, int x, int yFromTop)
{
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.constData()) + (yFromTop * 1080 + x) * 3;
    return {p[0], p[1], p[2]};
}

// Compares each channel on its own, limits included: for an expected 230 and a tolerance of 35, a
// value of 195 passes and 194 does not.
bool near(std::array<int, 3> actual, std::array<int, 3> expected, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    return true;
}

} // namespace

TEST(CameraEngine, FiveSecondRecordingEndToEnd)
{
    Rig rig(true, "e2e");
    rig.engine->startSession();
    ASSERT_TRUE(rig.bothCamerasDelivered());
    rig.engine->startRecording();
    rig.runFor(5000);
    // A slow build on a loaded machine writes fewer frames in that time; the
    // checks of structure below need sixty.
    ASSERT_TRUE(test::waitUntil([&] { return rig.engine->writer().stats().framesAppended >= 60; }, 60000));
    rig.engine->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !rig.delegate->composed.empty(); }, 30000));
    const QString file = rig.delegate->composed.front();

    const auto info = probe(file);
    const auto video = info["streams"].toArray()[0].toObject();
    EXPECT_EQ(video["profile"].toString(), "High");
    const double duration = info["format"].toObject()["duration"].toString().toDouble();
    // Real-time figures: the cameras pace themselves by the clock, so a build
    // that runs several times slower (sanitizers) cannot hold 30 fps. There the
    // movie's structure and content are still checked, its rate is not.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool checkRate = false;
#else
    constexpr bool checkRate = true;
#endif
    // The writer finishes 0.2 s after the stop and keeps taking frames until then.
    if (checkRate) {
        // Accepts 4.9 to 5.5 seconds.
        EXPECT_NEAR(duration, 5.2, 0.3);
    }

    const auto times = videoPacketTimes(file);
    ASSERT_GT(times.size(), 50u);
    // The file order is kept in times, and the gaps are measured on a sorted copy.
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> intervals;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // Sorting already rules out a step backwards, so what this catches is two frames with the
        // same timestamp.
        ASSERT_GT(sorted[i], sorted[i - 1]) << "timestamps strictly increase";
        intervals.push_back(sorted[i] - sorted[i - 1]);
    }
    // Partly orders the gaps so that the middle one is the median. A few dropped frames leave
    // double gaps of about 67 ms, which would shift an average but not the median.
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    if (checkRate) {
        // The tolerance is 1 ms around 33.3 ms. The median alone would not notice many missing
        // frames, so the next check counts them: a 5.2 second movie needs at least 125.
        EXPECT_NEAR(intervals[intervals.size() / 2], 1.0 / 30, 0.03 / 30) << "frames are stamped at 30 per second";
        EXPECT_GE(static_cast<double>(times.size()) / duration, 24) << "most frames reach the movie";
    }

    // Picture content: the front camera's face inside the window, the back
    // camera's dark background in the top corner, both where they belong.
    const auto frame = decodeFrame(file, 2.5);
    // Exactly one frame, 6,220,800 bytes; pixel() relies on this size.
    ASSERT_EQ(frame.size(), 1080 * 1920 * 3);
    // No setter was called on the engine, so the shape, the size 200 and the zero offset given
    // here have to equal the engine's own defaults.
    const RectF window = GeometryMapper({1080, 1920}, {390, 844}, 0).pipRect(UIShape::portrait, 200, {0, 0});
    const int cx = static_cast<int>(window.x + window.width / 2);
    // The mapper measures y from the bottom edge while decoded rows start at the top, hence the
    // flip: a centre 400 above the bottom is row 1520.
    const int cyFromTop = static_cast<int>(1920 - (window.y + window.height / 2));
    EXPECT_TRUE(near(pixel(frame, cx, cyFromTop), {230, 185, 150}, 35)) << "skin tone at the window's centre";
    EXPECT_TRUE(near(pixel(frame, 20, 20), {24, 24, 28}, 20)) << "back scene's background in the corner";
}

TEST(CameraEngine, SwapHandsCompositionToTheFrontCamera)
{
    Rig rig(true, "swap");
    rig.engine->setCameraLayout(CameraLayout::split);
    rig.engine->startSession();
    ASSERT_TRUE(rig.bothCamerasDelivered());
    const auto before = rig.engine->capturePhoto();
    rig.engine->setFrontFullScreen(true);
    const auto after = rig.engine->capturePhoto();
    // Split: the main camera is on top. After the swap the top half shows the face scene.
    auto topCentre = [](const PixelBufferRef& b) {
        // A quarter of the way down is the middle of the top half, row 480 of 1920. The bytes are
        // stored blue first and returned as red, green, blue to match the expected colours.
        const auto* p = b->data(0) + (b->height() / 4) * b->stride(0) + (b->width() / 2) * 4;
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    EXPECT_FALSE(near(topCentre(before.composed), {230, 185, 150}, 35));
    EXPECT_TRUE(near(topCentre(after.composed), {230, 185, 150}, 35) || near(topCentre(after.composed), {70, 45, 25}, 35))
        << "face or hair on top after the swap";
}

// A camera that stops sending pictures leaves the other one alone in the
// frame: the recording and the photo go on with what delivers, and the
// picture-in-picture comes back with the camera.
TEST(CameraEngine, ACameraThatSendsNothingLeavesTheOtherAloneInTheFrame)
{
    // The short limit of 300 ms lets the stopped camera be reported soon; the rig's default is
    // 1500 ms.
    Rig rig(true, "missing", std::chrono::milliseconds(300));
    rig.engine->startSession();
    // Both cameras must have delivered first, so that the later "missing" state is a change caused
    // by the interruption and not a slow start.
    ASSERT_TRUE(rig.bothCamerasDelivered());
    auto cameras = rig.engine->cameraStatuses();
    EXPECT_EQ(cameras.delivering(), 2);
    EXPECT_TRUE(cameras.back.configured && cameras.front.configured);

    // The main camera stops.
    rig.camera(CameraPosition::back)->simulateInterruption();
    ASSERT_TRUE(test::waitUntil([&] { return rig.engine->cameraStatuses().back.missing; }, 10000));
    cameras = rig.engine->cameraStatuses();
    EXPECT_FALSE(cameras.front.missing);
    EXPECT_TRUE(cameras.back.connected) << "stopped, not unplugged";
    EXPECT_EQ(cameras.delivering(), 1);

    const PhotoTriple photo = rig.engine->capturePhoto();
    ASSERT_TRUE(photo.full && photo.composed);
    EXPECT_EQ(photo.pip, nullptr) << "the missing camera gives no picture";
    // Equal bytes mean that no window was drawn over the remaining camera's picture. The
    // comparison covers stride times height, so both buffers need the same stride.
    EXPECT_EQ(std::memcmp(photo.composed->data(0), photo.full->data(0), std::size_t(photo.full->stride(0)) * photo.full->height()), 0);

    // Starts while the back camera, still the main one, is silent. Frames can reach the writer
    // here only if the engine composes from the front camera alone.
    rig.engine->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return rig.engine->writer().stats().framesAppended >= 10; }, 30000))
        << "the front camera's pictures drive the recording";
    rig.camera(CameraPosition::back)->resumeAfterInterruption();
    ASSERT_TRUE(test::waitUntil([&] { return !rig.engine->cameraStatuses().back.missing; }, 10000));
    // Counting from here shows that recording goes on after the camera's return; the frames
    // written before it would otherwise satisfy the wait.
    const long before = rig.engine->writer().stats().framesAppended;
    ASSERT_TRUE(test::waitUntil([&] { return rig.engine->writer().stats().framesAppended >= before + 10; }, 30000))
        << "both cameras again";
    rig.engine->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !rig.delegate->composed.empty(); }, 30000));
    const auto info = probe(rig.delegate->composed.front());
    ASSERT_EQ(countStreams(info, "video"), 1);
    // Ten frames before the camera came back and ten after it make twenty, so one movie must hold
    // both stretches.
    EXPECT_GE(info["streams"].toArray()[0].toObject()["nb_read_frames"].toString().toInt(), 20);
}
