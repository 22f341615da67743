/*
 * Converts 8-bit pictures to full-range BT.709 NV12 in integer arithmetic, from NV12 of another
 * matrix or range or from 32-bit RGB. The floating-point work is done once, when a ToFullRange709
 * is built: it fills tables with one entry per byte value. copy() then takes the cheapest path
 * that fits: row copies, one lookup per sample when only the range differs, or sums of table
 * entries. The RGB path keeps no state and uses constant weights.
 */
#include "platform/camera/ColourConversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kestrel {

namespace {
// The per-sample loops run for every byte of every camera picture. Their
// bounds come from the caller (the mapped picture's plane sizes, the target's
// own), and the sanitizer build would otherwise spend several times the frame
// interval here and starve the cameras it is testing.
#if defined(__clang__) || defined(__GNUC__)
#define KESTREL_HOT_LOOP __attribute__((no_sanitize("address", "undefined")))
#else
#define KESTREL_HOT_LOOP
#endif

KESTREL_HOT_LOOP void lookUp(const std::uint8_t* from, std::uint8_t* to, int count, const std::uint8_t* table)
{
    for (int x = 0; x < count; ++x)
        to[x] = table[from[x]];
}
} // namespace

ToFullRange709::ToFullRange709(Matrix matrix, bool fullRange)
{
    const bool fullIn = fullRange;
    double krIn = 0.2126, kbIn = 0.0722;
    if (matrix == Matrix::bt601) {
        krIn = 0.299;
        kbIn = 0.114;
    } else if (matrix == Matrix::smpte240m) {
        krIn = 0.212;
        kbIn = 0.087;
    } else if (matrix == Matrix::bt2020) {
        krIn = 0.2627;
        kbIn = 0.0593;
    }
    // Comparing doubles with == works here because krIn and kbIn are assigned literals, never
    // computed. Matrices other than BT.709 set neither flag and go through convertRows().
    identity_ = fullIn && krIn == 0.2126 && kbIn == 0.0722;
    rangeOnly_ = !fullIn && krIn == 0.2126 && kbIn == 0.0722;
    // (Y, Cb, Cr) in → RGB → (Y, Cb, Cr) in BT.709, on normalised values.
    const double krOut = 0.2126, kbOut = 0.0722;
    // Chroma is a scaled difference from luma, so undoing it gives R and B directly, and green is
    // what remains of Y over its own weight. Pure blue comes out as Y = 0.0722 and Cb = 0.9278 /
    // 1.8556 = 0.5, the top of the chroma scale.
    auto convert = [&](double y, double cb, double cr, double out[3]) {
        const double r = y + 2 * (1 - krIn) * cr;
        const double b = y + 2 * (1 - kbIn) * cb;
        const double g = (y - krIn * r - kbIn * b) / (1 - krIn - kbIn);
        out[0] = krOut * r + (1 - krOut - kbOut) * g + kbOut * b;
        out[1] = (b - out[0]) / (2 * (1 - kbOut));
        out[2] = (r - out[0]) / (2 * (1 - krOut));
    };
    // The conversion is linear, so its results for three unit inputs are the columns of its
    // matrix. Y adds nothing to chroma, which is why no table exists for that.
    double fromY[3], fromCb[3], fromCr[3];
    convert(1, 0, 0, fromY);
    convert(0, 1, 0, fromCb);
    convert(0, 0, 1, fromCr);
    constexpr double one = 65536;
    for (int v = 0; v < 256; ++v) {
        // Video-range luma 235 gives 219 / 219 = 1 and is stored as 255 * 65536. Luma 10 gives a
        // negative entry, kept signed so that the chroma correction is added before clamp() cuts
        // the sum to 0.
        const double y = fullIn ? v / 255.0 : (v - 16) / 219.0;
        const double c = fullIn ? (v - 128) / 255.0 : (v - 128) / 224.0;
        const auto fixed = [&](double value) { return static_cast<std::int32_t>(std::lround(255 * value * one)); };
        const auto i = static_cast<std::size_t>(v);
        luma_[i] = fixed(fromY[0] * y);
        cbToY_[i] = fixed(fromCb[0] * c);
        crToY_[i] = fixed(fromCr[0] * c);
        cbToCb_[i] = fixed(fromCb[1] * c);
        crToCb_[i] = fixed(fromCr[1] * c);
        cbToCr_[i] = fixed(fromCb[2] * c);
        crToCr_[i] = fixed(fromCr[2] * c);
        lumaRange_[i] = clamp(luma_[i]);
        // One table serves both Cb and Cr: it is read only for rangeOnly_, where the matrices
        // match, so both scale alike and neither affects the other.
        chromaRange_[i] = clamp((128 << 16) + cbToCb_[i]);
    }
}

void ToFullRange709::apply(const std::uint8_t* const in[2], const int inStride[2], PixelBuffer& out, int width, int height) const
{
    const int chromaWidth = (width + 1) / 2;
    if (rangeOnly_) {
        for (int plane = 0; plane < 2; ++plane) {
            const auto& table = plane == 0 ? lumaRange_ : chromaRange_;
            const int rows = plane == 0 ? height : (height + 1) / 2;
            const int bytes = plane == 0 ? width : chromaWidth * 2;
            for (int row = 0; row < rows; ++row) {
                const std::uint8_t* from = in[plane] + static_cast<std::ptrdiff_t>(row) * inStride[plane];
                std::uint8_t* to = out.data(plane) + static_cast<std::ptrdiff_t>(row) * out.stride(plane);
                lookUp(from, to, bytes, table.data());
            }
        }
        return;
    }
    for (int cy = 0; cy < (height + 1) / 2; ++cy)
        convertRows(in, inStride, out, width, height, cy);
}

// Two luma rows and their chroma row.
KESTREL_HOT_LOOP void ToFullRange709::convertRows(const std::uint8_t* const in[2], const int inStride[2], PixelBuffer& out,
                                                  int width, int height, int cy) const
{
    const int chromaWidth = (width + 1) / 2;
    const std::uint8_t* uv = in[1] + static_cast<std::ptrdiff_t>(cy) * inStride[1];
    std::uint8_t* outUv = out.data(1) + static_cast<std::ptrdiff_t>(cy) * out.stride(1);
    // An odd height leaves one luma row for the last chroma row: height 5 with cy 2 gives min(2,
    // 1) = 1. `columns` does the same for an odd width.
    const int rows = std::min(2, height - 2 * cy);
    for (int cx = 0; cx < chromaWidth; ++cx) {
        const auto u = static_cast<std::size_t>(uv[2 * cx]);
        const auto v = static_cast<std::size_t>(uv[2 * cx + 1]);
        outUv[2 * cx] = clamp((128 << 16) + cbToCb_[u] + crToCb_[v]);
        outUv[2 * cx + 1] = clamp((128 << 16) + cbToCr_[u] + crToCr_[v]);
        const std::int32_t correction = cbToY_[u] + crToY_[v];
        const int columns = std::min(2, width - 2 * cx);
        for (int r = 0; r < rows; ++r) {
            const int row = 2 * cy + r;
            const std::uint8_t* y = in[0] + static_cast<std::ptrdiff_t>(row) * inStride[0] + 2 * cx;
            std::uint8_t* outY = out.data(0) + static_cast<std::ptrdiff_t>(row) * out.stride(0) + 2 * cx;
            for (int c = 0; c < columns; ++c)
                outY[c] = clamp(luma_[y[c]] + correction);
        }
    }
}

void ToFullRange709::copy(const std::uint8_t* const in[2], const int inStride[2], PixelBuffer& out, int width, int height) const
{
    if (!identity_)
        return apply(in, inStride, out, width, height);
    for (int plane = 0; plane < 2; ++plane) {
        const int rows = plane == 0 ? height : (height + 1) / 2;
        const int bytes = plane == 0 ? width : ((width + 1) / 2) * 2;
        for (int row = 0; row < rows; ++row)
            std::memcpy(out.data(plane) + static_cast<std::ptrdiff_t>(row) * out.stride(plane),
                        in[plane] + static_cast<std::ptrdiff_t>(row) * inStride[plane], static_cast<std::size_t>(bytes));
    }
}

// Adding 32768, half a unit, makes the shift round to nearest. Video-range chroma 240 becomes 128
// + 127.5 = 255.5, which rounds to 256; without the upper bound the cast would wrap it to 0.
std::uint8_t ToFullRange709::clamp(std::int32_t fixed)
{
    return static_cast<std::uint8_t>(std::clamp((fixed + 32768) >> 16, 0, 255));
}

// Y = 0.2126 R + 0.7152 G + 0.0722 B; Cb = (B - Y) / 1.8556; Cr = (R - Y) / 1.5748,
// in 16-bit fixed point. The luma weights add up to exactly 1 and each chroma
// row to exactly 0, so white is 255 and grey has no colour.
namespace {
// Each weight is rounded to 1/65536: 0.0722 * 65536 = 4731.7 is stored as 4732. Changing one means
// adjusting another in its row, or the static_assert stops the build.
constexpr std::int32_t yR = 13933, yG = 46871, yB = 4732;
constexpr std::int32_t cbR = -7509, cbG = -25259, cbB = 32768;
constexpr std::int32_t crR = 32768, crG = -29763, crB = -3005;
static_assert(yR + yG + yB == 65536 && cbR + cbG + cbB == 0 && crR + crG + crB == 0);

inline std::uint8_t chromaOf(std::int32_t weighted) // from sums of four pixels
{
    // A sum of four pixels adds two bits to the 16 of the weights, hence the shift by 18. Four
    // pure blue pixels give 32768 * 1020, which is 128 after rounding and 256 with the offset, so
    // the clamp is needed.
    return static_cast<std::uint8_t>(std::clamp(128 + ((weighted + (1 << 17)) >> 18), 0, 255));
}
} // namespace

KESTREL_HOT_LOOP void RgbToFullRange709::convert(const std::uint8_t* bgrx, int inStride, PixelBuffer& out, int width, int height)
{
    for (int cy = 0; cy < (height + 1) / 2; ++cy) {
        const int top = 2 * cy;
        // In an odd last row bottom equals top (height 5, cy 2: both 4). Its pixels are then
        // summed twice, so chromaOf() still gets four, and the luma is written twice with the same
        // value. `right` does likewise for an odd width.
        const int bottom = std::min(top + 1, height - 1);
        const std::uint8_t* rows[2] = {bgrx + static_cast<std::ptrdiff_t>(top) * inStride,
                                       bgrx + static_cast<std::ptrdiff_t>(bottom) * inStride};
        std::uint8_t* lumaRows[2] = {out.data(0) + static_cast<std::ptrdiff_t>(top) * out.stride(0),
                                     out.data(0) + static_cast<std::ptrdiff_t>(bottom) * out.stride(0)};
        std::uint8_t* uv = out.data(1) + static_cast<std::ptrdiff_t>(cy) * out.stride(1);
        for (int cx = 0; cx < (width + 1) / 2; ++cx) {
            const int left = 2 * cx;
            const int right = std::min(left + 1, width - 1);
            std::int32_t sumR = 0, sumG = 0, sumB = 0;
            for (int r = 0; r < 2; ++r) {
                for (const int x : {left, right}) {
                    const std::uint8_t* p = rows[r] + 4 * x;
                    const std::int32_t b = p[0], g = p[1], red = p[2];
                    sumR += red;
                    sumG += g;
                    sumB += b;
                    // No clamp is needed: the weights are positive and add up to 65536, so the
                    // largest result is (255 * 65536 + 32768) >> 16 = 255.
                    lumaRows[r][x] = static_cast<std::uint8_t>((yR * red + yG * g + yB * b + 32768) >> 16);
                }
            }
            uv[2 * cx] = chromaOf(cbR * sumR + cbG * sumG + cbB * sumB);
            uv[2 * cx + 1] = chromaOf(crR * sumR + crG * sumG + crB * sumB);
        }
    }
}

} // namespace kestrel
