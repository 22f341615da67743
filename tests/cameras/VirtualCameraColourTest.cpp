// Colour levels from real camera formats: the rig's virtual cameras show 75 %
// colour bars (video range for the raw formats, full range JPEG for MJPEG),
// and every picture a camera delivers must carry them as full-range BT.709,
// each bar within 3 code values. A camera whose range is passed through
// unconverted shows white at 180 instead of 191, and fails here.

#include "CameraBackends.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <mutex>
#include <sstream>

using namespace kestrel;

namespace {

struct Colour {
    int y, u, v;
};

// 75 % bars in full-range BT.709: white, yellow, cyan, green, magenta, red, blue, black.
std::vector<Colour> expectedBars()
{
    std::vector<Colour> bars;
    const double rgb[8][3] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75}, {0, .75, 0},
                              {.75, 0, .75},   {.75, 0, 0},   {0, 0, .75},   {0, 0, 0}};
    for (const auto& c : rgb) {
        const double luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        bars.push_back({static_cast<int>(std::lround(255 * luma)), static_cast<int>(std::lround(128 + 255 * (c[2] - luma) / 1.8556)),
                        static_cast<int>(std::lround(128 + 255 * (c[0] - luma) / 1.5748))});
    }
    return bars;
}

class VirtualCameraColours : public ::testing::TestWithParam<test::CameraBackend> {};

TEST_P(VirtualCameraColours, BarsArriveInFullRangeWithinThreeCodeValues)
{
    std::string why;
    auto camera = GetParam().make(why);
    // The rig's devices must be there in CI; a camera Qt Multimedia sees may not be.
    if (!camera && GetParam().backendName == "gst")
        KESTREL_MISSING_REAL_PART() << GetParam().name << ": " << why;
    if (!camera)
        GTEST_SKIP() << GetParam().name << ": " << why;
    std::mutex mutex;
    std::shared_ptr<const PixelBuffer> picture;
    int seen = 0;
    const int id = camera->addFrameObserver([&](const VideoFrame& frame) {
        std::lock_guard lock(mutex);
        if (++seen == 10) // past any start-up pictures
            picture = frame.buffer;
    });
    const auto started = camera->start();
    ASSERT_TRUE(started) << started.error;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return picture != nullptr;
        },
        10000));
    camera->removeFrameObserver(id);
    camera->stop();
    ASSERT_EQ(picture->format(), PixelFormat::nv12);

    // Along a row a third of the way down (inside the bars of both patterns),
    // every stretch of even colour at least a sixteenth of the width wide is
    // one of the bars; its middle pixel is read.
    const int row = picture->height() / 3 & ~1;
    const std::uint8_t* luma = picture->data(0) + static_cast<std::size_t>(row) * picture->stride(0);
    const std::uint8_t* chroma = picture->data(1) + static_cast<std::size_t>(row / 2) * picture->stride(1);
    const auto bars = expectedBars();
    const int minimum = picture->width() / 16;
    std::vector<bool> found(bars.size(), false);
    std::ostringstream report;
    int stretches = 0;
    for (int start = 0; start < picture->width();) {
        int end = start + 1;
        while (end < picture->width() && std::abs(luma[end] - luma[start]) <= 2)
            ++end;
        if (end - start >= minimum) {
            const int x = (start + end) / 2 & ~1;
            const Colour got{luma[x], chroma[x], chroma[x + 1]};
            ++stretches;
            report << " (" << got.y << "," << got.u << "," << got.v << ")";
            bool matched = false;
            for (std::size_t i = 0; i < bars.size(); ++i) {
                if (std::abs(got.y - bars[i].y) <= 3 && std::abs(got.u - bars[i].u) <= 3 && std::abs(got.v - bars[i].v) <= 3) {
                    found[i] = matched = true;
                }
            }
            EXPECT_TRUE(matched) << "a stretch at x " << start << "-" << end << " is Y " << got.y << " U " << got.u << " V "
                                 << got.v << ": none of the full-range bars";
        }
        start = end;
    }
    EXPECT_GE(std::count(found.begin(), found.end(), true), 6) << "bars read:" << report.str();
    EXPECT_TRUE(found[0]) << "75 % white (Y 191) not found; bars read:" << report.str();
}

std::vector<test::CameraBackend> virtualCameras()
{
    std::vector<test::CameraBackend> cameras;
    for (auto& backend : test::cameraBackends())
        if (backend.backendName == "gst")
            cameras.push_back(backend);
    return cameras;
}

INSTANTIATE_TEST_SUITE_P(Backends, VirtualCameraColours, ::testing::ValuesIn(virtualCameras()),
                         [](const auto& info) { return info.param.name; });

} // namespace
