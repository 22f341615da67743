/*
 * Checks the camera and microphone that read from movie files, using movies made by the ffmpeg
 * tool in the test sandbox: pacing and looping, errors for files that cannot be used, and the
 * colours of delivered frames. A source comes from create(), which returns null and fills in an
 * error text on failure. Frames arrive through an observer that is added before start(), and
 * results are judged after stop(). What the observer shares with the test thread is either atomic
 * or guarded by a mutex.
 */
#include "CameraTestSupport.h"

#include "platform/audio/FileMicrophone.h"
#include "platform/camera/FileCamera.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kestrel;

namespace {

TEST(FileCamera, PlaysInRealTimeAndLoops)
{
    // One second at 10 fps: ten frames a pass.
    const std::string path = test::sandbox() + "/short.mp4";
    // An existing file at this path is reused without a look at its contents, so different
    // settings need a different name.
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
    // Two and a half passes of the one-second movie, so playback has to wrap around twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    camera->stop();
    // 2.5 s at 10 fps is 25 frames: past the 10 frames of one pass, and far
    // from the hundreds decoding as fast as possible would give (a loaded
    // machine may deliver fewer, never more).
    EXPECT_GT(frames, 10);
    // Slightly above 25, because sleep_for() may last longer than asked and each extra 100 ms
    // allows another frame.
    EXPECT_LE(frames, 27);
}

TEST(FileSources, UnreadableFilesGiveAnErrorNotASource)
{
    const std::string silent = test::sandbox() + "/silent.mp4";
    QProcess ffmpeg;
    // Written by hand because makeTestMovie() adds a sine track, and this movie must have no
    // audio.
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", QString::fromStdString(silent)});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    const std::string garbage = test::sandbox() + "/garbage.mp4";
    QFile file(QString::fromStdString(garbage));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie at all");
    file.close();

    // Cleared between the attempts below, so that a text left by one failure cannot pass for the
    // next.
    std::string error;
    EXPECT_FALSE(FileCamera::create(test::sandbox() + "/missing.mp4", CameraPosition::back, error));
    EXPECT_NE(error.find("missing.mp4"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(FileCamera::create(garbage, CameraPosition::back, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(FileMicrophone::create(silent, error));
    EXPECT_NE(error.find("no audio"), std::string::npos) << error;
    // The file the microphone rejected opens as a camera, which shows that the lack of audio was
    // the reason and not a broken movie.
    EXPECT_TRUE(FileCamera::create(silent, CameraPosition::back, error)) << error;
}

// A movie's colours reach the frame as a camera's do: full-range BT.709,
// whatever range and matrix the stream is tagged with, within 3 code values.
// Each movie holds two flat patches, a grey and a colour, written as raw
// samples and encoded losslessly with the tags of the case.
TEST(FileCamera, ColoursArriveAsFullRangeBt709WhateverTheFileIsTagged)
{
    struct Case {
        const char* name;
        const char* range;      // ffmpeg's -color_range
        const char* colorspace; // ffmpeg's -colorspace
        double kr, kb;          // the matrix's constants
    };
    // Each range is paired with each matrix. "tv" puts luma at 16 to 235 and "pc" at 0 to 255;
    // bt470bg carries the BT.601 constants.
    const Case cases[] = {
        {"video-bt709", "tv", "bt709", 0.2126, 0.0722},
        {"full-bt709", "pc", "bt709", 0.2126, 0.0722},
        {"video-bt601", "tv", "bt470bg", 0.299, 0.114},
        {"full-bt601", "pc", "bt470bg", 0.299, 0.114},
    };
    // The samples of the two patches, as stored in the file.
    struct Sample {
        int y, cb, cr;
    };
    // The grey patch has neutral chroma, so it depends on the range alone; the coloured one also
    // shows a wrong matrix.
    const Sample patches[2] = {{180, 128, 128}, {90, 100, 200}};
    // What a stored sample is as full-range BT.709.
    const auto expected = [](const Case& c, Sample s) {
        // Undoes the range, recovers RGB with the file's matrix and encodes that again as
        // full-range BT.709. Grey 180 in video range is 164/219, which becomes 191; in full range
        // it stays 180.
        const bool full = std::string(c.range) == "pc";
        const double y = full ? s.y / 255.0 : (s.y - 16) / 219.0;
        const double pb = full ? (s.cb - 128) / 255.0 : (s.cb - 128) / 224.0;
        const double pr = full ? (s.cr - 128) / 255.0 : (s.cr - 128) / 224.0;
        const double r = y + 2 * (1 - c.kr) * pr;
        const double b = y + 2 * (1 - c.kb) * pb;
        // Green is not stored; it is what remains of luma once the red and blue shares are taken
        // out.
        const double g = (y - c.kr * r - c.kb * b) / (1 - c.kr - c.kb);
        const double kr = 0.2126, kb = 0.0722;
        const double y709 = kr * r + (1 - kr - kb) * g + kb * b;
        return Sample{static_cast<int>(std::lround(255 * y709)),
                      static_cast<int>(std::lround(128 + 255 * (b - y709) / (2 * (1 - kb)))),
                      static_cast<int>(std::lround(128 + 255 * (r - y709) / (2 * (1 - kr))))};
    };

    constexpr int width = 64, height = 64;
    // Planar 4:2:0 with 6144 bytes: 4096 for luma, then 1024 each for Cb and Cr.
    QByteArray picture(width * height * 3 / 2, 0);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column)
            picture[row * width + column] = static_cast<char>(patches[column < width / 2 ? 0 : 1].y);
    }
    for (int row = 0; row < height / 2; ++row) {
        for (int column = 0; column < width / 2; ++column) {
            // Chroma has half the columns, so the border at chroma column 16 lies under luma
            // column 32 and no sample mixes the patches.
            const Sample& patch = patches[column < width / 4 ? 0 : 1];
            picture[width * height + row * width / 2 + column] = static_cast<char>(patch.cb);
            // Cr begins after luma and a quarter as much Cb, at byte 5120.
            picture[width * height * 5 / 4 + row * width / 2 + column] = static_cast<char>(patch.cr);
        }
    }
    const std::string raw = test::sandbox() + "/patches.yuv";
    QFile rawFile(QString::fromStdString(raw));
    ASSERT_TRUE(rawFile.open(QIODevice::WriteOnly));
    // Ten identical frames, one second at the 10 fps given to ffmpeg.
    rawFile.write(QByteArray(picture).repeated(10));
    rawFile.close();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::sandbox() + "/patches-" + c.name + ".mp4";
        QProcess ffmpeg;
        // The range is stated for the raw input and again for the output; with both the same,
        // ffmpeg has no range to convert. Together with -qp 0 this keeps the stored samples as
        // written.
        ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                "-s", "64x64", "-r", "10", "-color_range", c.range, "-i", QString::fromStdString(raw), "-c:v", "libx264", "-qp", "0",
                                "-pix_fmt", "yuv420p", "-color_range", c.range, "-colorspace", c.colorspace,
                                QString::fromStdString(path)});
        ASSERT_TRUE(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();

        std::string error;
        auto camera = FileCamera::create(path, CameraPosition::back, error);
        ASSERT_TRUE(camera) << error;
        std::mutex mutex;
        std::condition_variable arrived;
        ConstPixelBufferRef frame;
        camera->addFrameObserver([&](const VideoFrame& f) {
            std::lock_guard lock(mutex);
            // Keeps the first frame and lets the later ones go, so only one buffer is held back
            // from the camera.
            if (!frame)
                frame = f.buffer;
            arrived.notify_all();
        });
        ASSERT_TRUE(camera->start());
        {
            std::unique_lock lock(mutex);
            // The condition also covers a frame that came before the wait began. After 10 seconds
            // without one, frame is still null and the check after stop() reports it.
            arrived.wait_for(lock, std::chrono::seconds(10), [&] { return frame != nullptr; });
        }
        camera->stop();
        ASSERT_TRUE(frame) << "no frame from " << path;
        for (int i = 0; i < 2; ++i) {
            const Sample want = expected(c, patches[i]);
            // The middle of each half, columns 16 and 48, well away from the border at 32.
            const int x = i == 0 ? width / 4 : width * 3 / 4;
            const int y = height / 2;
            const int luma = frame->data(0)[y * frame->stride(0) + x];
            // Frames carry interleaved chroma, unlike the planar file: one CbCr pair serves two
            // columns and two rows, so x = 48, y = 32 is found at byte 48 of chroma row 16.
            const std::uint8_t* chroma = frame->data(1) + (y / 2) * frame->stride(1) + (x / 2) * 2;
            EXPECT_NEAR(luma, want.y, 3) << "patch " << i << " luma";
            EXPECT_NEAR(chroma[0], want.cb, 3) << "patch " << i << " Cb";
            EXPECT_NEAR(chroma[1], want.cr, 3) << "patch " << i << " Cr";
        }
    }
}

} // namespace
