#include "CameraTestSupport.h"

#include "platform/audio/FileMicrophone.h"
#include "platform/camera/FileCamera.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kestrel;

namespace {

TEST(FileCamera, PlaysInRealTimeAndLoops)
{
    // One second at 10 fps: ten frames a pass.
    const std::string path = test::sandbox() + "/short.mp4";
    ASSERT_TRUE(test::makeTestMovie(path, 160, 120, 1, 10));
    std::string error;
    auto camera = FileCamera::create(path, CameraPosition::front, error);
    ASSERT_TRUE(camera) << error;
    EXPECT_EQ(camera->position(), CameraPosition::front);
    EXPECT_EQ(camera->activeFormat().toString(), "160x120 [1-10 fps] multiCam");
    std::atomic<int> frames{0};
    camera->addFrameObserver([&](const VideoFrame& frame) {
        EXPECT_EQ(frame.buffer->width(), 160);
        ++frames;
    });
    ASSERT_TRUE(camera->start());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    camera->stop();
    // 2.5 s at 10 fps is 25 frames: past the 10 frames of one pass, and far
    // from the hundreds decoding as fast as possible would give (a loaded
    // machine may deliver fewer, never more).
    EXPECT_GT(frames, 10);
    EXPECT_LE(frames, 27);
}

TEST(FileSources, UnreadableFilesGiveAnErrorNotASource)
{
    const std::string silent = test::sandbox() + "/silent.mp4";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", QString::fromStdString(silent)});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    const std::string garbage = test::sandbox() + "/garbage.mp4";
    QFile file(QString::fromStdString(garbage));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie at all");
    file.close();

    std::string error;
    EXPECT_FALSE(FileCamera::create(test::sandbox() + "/missing.mp4", CameraPosition::back, error));
    EXPECT_NE(error.find("missing.mp4"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(FileCamera::create(garbage, CameraPosition::back, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(FileMicrophone::create(silent, error));
    EXPECT_NE(error.find("no audio"), std::string::npos) << error;
    EXPECT_TRUE(FileCamera::create(silent, CameraPosition::back, error)) << error;
}

} // namespace
