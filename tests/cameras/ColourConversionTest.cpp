// What every camera format's colours become: full-range BT.709, exactly, for
// the matrices and ranges cameras send.

#include "platform/camera/ColourConversion.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrel;

namespace {

// Plain integers, so a result can lie outside a byte until it is cast.
struct Ycc {
    int y, cb, cr;
};

// RGB (0-1) in a matrix and range, rounded as a camera would.
Ycc encode(double r, double g, double b, double kr, double kb, bool full)
{
    // Luma is the weighted sum of the three colours, and the chroma differences are scaled to run
    // from -0.5 to 0.5. Grey at 0.75 gives luma 180 in video range (16 + 164.25) and 191 in full
    // range, with both chroma values at 128. Nothing is clamped: pure blue at 1.0 would give a
    // full-range Cb of 256, so new test colours must stay below that.
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
    if (full)
        return {static_cast<int>(std::lround(255 * y)), static_cast<int>(std::lround(128 + 255 * cb)),
                static_cast<int>(std::lround(128 + 255 * cr))};
    return {static_cast<int>(std::lround(16 + 219 * y)), static_cast<int>(std::lround(128 + 224 * cb)),
            static_cast<int>(std::lround(128 + 224 * cr))};
}

TEST(ToFullRange709, EveryCameraEncodingBecomesFullRangeBt709)
{
    struct Case {
        const char* name;
        ToFullRange709::Matrix matrix;
        double kr, kb;
        bool full;
    };
    const Case cases[] = {
        {"BT.709 video range (HD webcams' YUY2, NV12)", ToFullRange709::Matrix::bt709, 0.2126, 0.0722, false},
        {"BT.601 video range (SD webcams)", ToFullRange709::Matrix::bt601, 0.299, 0.114, false},
        {"BT.601 full range (MJPEG)", ToFullRange709::Matrix::bt601, 0.299, 0.114, true},
        {"BT.709 full range (already right)", ToFullRange709::Matrix::bt709, 0.2126, 0.0722, true},
    };
    const double colours[][3] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75}, {0, .75, 0}, {.75, 0, .75},
                                 {.75, 0, 0},     {0, 0, .75},   {0, 0, 0},     {1, 1, 1},   {.2, .5, .9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToFullRange709 convert(c.matrix, c.full);
        // Only full-range BT.709 needs no work; a match in range or matrix alone is not enough.
        EXPECT_EQ(convert.identity(), c.full && c.matrix == ToFullRange709::Matrix::bt709);
        for (const auto& rgb : colours) {
            // A 4×2 picture of one colour (odd strides: rows are read by their stride).
            const Ycc in = encode(rgb[0], rgb[1], rgb[2], c.kr, c.kb, c.full);
            // Two luma rows and one chroma row, each 6 bytes long for 4 pixels.
            std::uint8_t luma[2 * 6], chroma[1 * 6];
            for (auto& v : luma)
                v = static_cast<std::uint8_t>(in.y);
            // Cb and Cr alternate, one pair for each 2x2 block of pixels.
            for (int x = 0; x < 6; x += 2) {
                chroma[x] = static_cast<std::uint8_t>(in.cb);
                chroma[x + 1] = static_cast<std::uint8_t>(in.cr);
            }
            const std::uint8_t* planes[2] = {luma, chroma};
            const int strides[2] = {6, 6};
            PixelBuffer out(PixelFormat::nv12, 4, 2);
            if (convert.identity())
                continue; // the camera copies such pictures as they are
            convert.apply(planes, strides, out, 4, 2);
            // The same colour encoded directly as the target. The input was already rounded to
            // whole codes, and half a video-range luma step grows to about 0.58 when scaled by
            // 255/219, so a difference of 1 is allowed.
            const Ycc want = encode(rgb[0], rgb[1], rgb[2], 0.2126, 0.0722, true);
            for (int x = 0; x < 4; ++x) {
                EXPECT_NEAR(out.data(0)[x], want.y, 1) << rgb[0] << " " << rgb[1] << " " << rgb[2];
                EXPECT_NEAR(out.data(0)[out.stride(0) + x], want.y, 1);
            }
            EXPECT_NEAR(out.data(1)[0], want.cb, 1) << rgb[0] << " " << rgb[1] << " " << rgb[2];
            EXPECT_NEAR(out.data(1)[1], want.cr, 1) << rgb[0] << " " << rgb[1] << " " << rgb[2];
        }
    }
}

} // namespace

// A screen's RGB: each pixel's luma and each 2 x 2 block's chroma are the
// BT.709 full-range values of its colours, whatever the picture's odd edges.
TEST(RgbToFullRange709, ScreenColoursBecomeFullRangeBt709)
{
    const double colours[][3] = {{1, 1, 1}, {0, 0, 0}, {.5, .5, .5}, {1, 0, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 1, 0}, {0, 1, 1},     {.2, .5, .9}, {1, .5, 0}};
    for (const auto& rgb : colours) {
        SCOPED_TRACE(::testing::Message() << rgb[0] << "," << rgb[1] << "," << rgb[2]);
        // 5 x 3: an odd column and row at the edges, rows padded to 24 bytes.
        const int width = 5, height = 3, stride = 24;
        std::uint8_t in[stride * height] = {};
        const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(255 * v)); };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = in + y * stride + 4 * x;
                p[0] = byte(rgb[2]), p[1] = byte(rgb[1]), p[2] = byte(rgb[0]), p[3] = 0xAB; // B G R x
            }
        PixelBuffer out(PixelFormat::nv12, width, height);
        RgbToFullRange709::convert(in, stride, out, width, height);
        const Ycc want = encode(byte(rgb[0]) / 255.0, byte(rgb[1]) / 255.0, byte(rgb[2]) / 255.0, 0.2126, 0.0722, true);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_NEAR(out.data(0)[y * out.stride(0) + x], want.y, 1) << x << "," << y;
        for (int y = 0; y < (height + 1) / 2; ++y)
            for (int x = 0; x < (width + 1) / 2; ++x) {
                EXPECT_NEAR(out.data(1)[y * out.stride(1) + 2 * x], want.cb, 1) << x << "," << y;
                EXPECT_NEAR(out.data(1)[y * out.stride(1) + 2 * x + 1], want.cr, 1) << x << "," << y;
            }
    }
    // A block half black, half white has the mean's chroma (none) and each pixel's own luma.
    std::uint8_t in[2 * 8] = {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0};
    PixelBuffer out(PixelFormat::nv12, 2, 2);
    RgbToFullRange709::convert(in, 8, out, 2, 2);
    EXPECT_EQ(out.data(0)[0], 0);
    EXPECT_EQ(out.data(0)[1], 255);
    EXPECT_EQ(out.data(0)[out.stride(0)], 255);
    EXPECT_EQ(out.data(1)[0], 128);
    EXPECT_EQ(out.data(1)[1], 128);
}
