/*
 * Does the per-row and per-plane arithmetic for drawing the PiP overlay and converting pictures. A
 * blurred shadow takes convolveRow across each mask row, then accumulateRow once per contributing
 * row to build the vertical pass. blendOverlayRow mixes the resulting coefficients into a BGRA row
 * in place, choosing between an AVX2 and a scalar loop that round identically. Byte remapping and
 * NV12 conversion stand alone. Callers own all the buffers, and the one shared value is the CPU
 * check made at startup.
 */
#include "core/capture/PixelKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
// Builds an AVX2 and a baseline copy of each marked function and picks one at load time; where the
// condition fails the macro is empty and one plain copy remains. The overlay blend does its own
// dispatch instead.
#define KESTREL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESTREL_CLONES
#endif

namespace kestrel::pixels {

namespace {
// Divides by 255, rounded to nearest, without a division; exact for 0 to 65025 (255 × 255). For
// example 127 gives 0, 128 gives 1 and 65025 gives 255.
inline std::uint32_t div255(std::uint32_t t) { return (t + 128 + ((t + 128) >> 8)) >> 8; }
} // namespace

namespace {

// With main 200 at a = 128 and window 100 at b = 127, the sum is 38300 and the result 150.
void blendOverlayRowScalar(std::uint8_t* __restrict dst, const std::uint8_t* __restrict window,
    const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, const std::uint8_t* __restrict ring,
    const std::uint8_t* __restrict s, const std::uint8_t p[4], int pixels)
{
    for (int i = 0; i < pixels; ++i) {
        // A null window zeroes b's weight here, so b is not read.
        const std::uint32_t ca = a[i], cb = window ? b[i] : 0, cr = ring[i];
        std::uint8_t* d = dst + 4 * i;
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t w = window ? window[4 * i + c] : 0;
            d[c] = std::uint8_t(div255(d[c] * ca + w * cb + p[c] * cr + (c == 3 ? 255u * s[i] : 0u)));
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Same rounding as div255. The sum must not exceed 65025: the additions then peak at 65407, which
// still fits an unsigned 16-bit lane, and the shifts must be logical because values above 32767
// have the top bit set.
__attribute__((target("avx2"))) inline __m256i div255x16(__m256i t)
{
    t = _mm256_add_epi16(t, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// Eight coefficient bytes repeated in both 128-bit lanes.
__attribute__((target("avx2"))) inline __m256i load8(const std::uint8_t* q)
{
    // memcpy permits any alignment and reads exactly eight bytes. Both lanes need the copy because
    // the byte shuffle cannot cross lanes.
    long long v;
    std::memcpy(&v, q, 8);
    return _mm256_set1_epi64x(v);
}

// Eight pixels at a time in 16-bit lanes. AVX2 unpacks within 128-bit lanes,
// so the low half holds pixels 0, 1, 4, 5 and the high half 2, 3, 6, 7; the
// coefficient shuffles spread each pixel's byte over its four channels in the
// same order.
__attribute__((target("avx2"))) void blendOverlayRowAvx2(std::uint8_t* __restrict dst,
    const std::uint8_t* __restrict window, const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
    const std::uint8_t* __restrict ring, const std::uint8_t* __restrict s, const std::uint8_t p[4], int pixels)
{
    // A shuffle index with its top bit set writes zero, so each coefficient byte arrives
    // zero-extended to 16 bits.
    const char z = char(0x80);
    const __m256i spreadLo = _mm256_setr_epi8(0, z, 0, z, 0, z, 0, z, 1, z, 1, z, 1, z, 1, z, //
        4, z, 4, z, 4, z, 4, z, 5, z, 5, z, 5, z, 5, z);
    const __m256i spreadHi = _mm256_setr_epi8(2, z, 2, z, 2, z, 2, z, 3, z, 3, z, 3, z, 3, z, //
        6, z, 6, z, 6, z, 6, z, 7, z, 7, z, 7, z, 7, z);
    // Places s only in the fourth 16-bit lane of each pixel, its alpha; the colour lanes get zero
    // because the shadow is black.
    const __m256i alphaLo = _mm256_setr_epi8(z, z, z, z, z, z, 0, z, z, z, z, z, z, z, 1, z, //
        z, z, z, z, z, z, 4, z, z, z, z, z, z, z, 5, z);
    const __m256i alphaHi = _mm256_setr_epi8(z, z, z, z, z, z, 2, z, z, z, z, z, z, z, 3, z, //
        z, z, z, z, z, z, 6, z, z, z, z, z, z, z, 7, z);
    const __m256i border = _mm256_setr_epi16(p[0], p[1], p[2], p[3], p[0], p[1], p[2], p[3], //
        p[0], p[1], p[2], p[3], p[0], p[1], p[2], p[3]);
    const __m256i k255 = _mm256_set1_epi16(255);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 4 * i));
        const __m256i av = load8(a + i), rv = load8(ring + i), sv = load8(s + i);
        __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_shuffle_epi8(av, spreadLo));
        __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_shuffle_epi8(av, spreadHi));
        lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(border, _mm256_shuffle_epi8(rv, spreadLo)));
        hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(border, _mm256_shuffle_epi8(rv, spreadHi)));
        lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(k255, _mm256_shuffle_epi8(sv, alphaLo)));
        hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(k255, _mm256_shuffle_epi8(sv, alphaHi)));
        if (window) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 4 * i));
            const __m256i bv = load8(b + i);
            lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(w, zero), _mm256_shuffle_epi8(bv, spreadLo)));
            hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(w, zero), _mm256_shuffle_epi8(bv, spreadHi)));
        }
        // Packing works per lane too, so pixels 0, 1 join 2, 3 and 4, 5 join 6, 7: the original
        // order returns without a permute.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_packus_epi16(div255x16(lo), div255x16(hi)));
    }
    if (i < pixels) {
        // The last few pixels through the same vector code, via a padded copy
        // (short runs beside the window are common).
        const int n = pixels - i;
        alignas(32) std::uint8_t d8[32] = {}, w8[32] = {};
        // Zero coefficients keep the padding pixels harmless. With 11 pixels, i is 8 and n is 3,
        // so 12 colour bytes are copied in and out and nothing beyond the row is touched.
        std::uint8_t a8[8] = {}, b8[8] = {}, r8[8] = {}, s8[8] = {};
        std::memcpy(d8, dst + 4 * i, std::size_t(n) * 4);
        if (window)
            std::memcpy(w8, window + 4 * i, std::size_t(n) * 4);
        std::memcpy(a8, a + i, std::size_t(n));
        // Copied even when window is null, so b must point to readable bytes in that case too.
        std::memcpy(b8, b + i, std::size_t(n));
        std::memcpy(r8, ring + i, std::size_t(n));
        std::memcpy(s8, s + i, std::size_t(n));
        // Exactly eight pixels run the main loop once and leave no remainder, so the recursion
        // stops after one level.
        blendOverlayRowAvx2(d8, window ? w8 : nullptr, a8, b8, r8, s8, p, 8);
        std::memcpy(dst + 4 * i, d8, std::size_t(n) * 4);
    }
}

// The CPU data must be initialised before it is queried, since this runs during static
// initialisation.
const bool hasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

} // namespace

// All row pointers must start at the same pixel, and dst must not overlap the inputs, as the loops
// are declared __restrict.
void blendOverlayRow(std::uint8_t* dst, const std::uint8_t* window, const std::uint8_t* a, const std::uint8_t* b,
    const std::uint8_t* ring, const std::uint8_t* s, const std::uint8_t borderPremultiplied[4], int pixels)
{
    if (pixels <= 0)
        return;
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasAvx2)
        return blendOverlayRowAvx2(dst, window, a, b, ring, s, borderPremultiplied, pixels);
#endif
    blendOverlayRowScalar(dst, window, a, b, ring, s, borderPremultiplied, pixels);
}

// There is no clamp: mul and add must keep the shifted result within 0…255, or the cast drops the
// high bits. Rounding comes from add; mul 65536 with add 32768 leaves bytes unchanged.
KESTREL_CLONES
void mapBytes(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int count, std::uint32_t mul,
    std::uint32_t add)
{
    for (int i = 0; i < count; ++i)
        dst[i] = std::uint8_t((src[i] * mul + add) >> 16);
}

KESTREL_CLONES
void bgraToNv12Bt709(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride, std::uint8_t* uv,
    int uvStride, int width, int height)
{
    // BT.709, video range, 16-bit fixed point:
    //   Y = 16 + 219/255 × (0.2126 R + 0.7152 G + 0.0722 B)
    //   U = 128 + 224/255 × (B − Y') / 1.8556,  V = 128 + 224/255 × (R − Y') / 1.5748
    constexpr int yR = 11966, yG = 40254, yB = 4064;    // × 65536 × 219/255
    // The zero sum makes any grey give exactly 128.
    constexpr int uR = -6596, uG = -22189, uB = 28785;  // × 65536 × 224/255 (sum 0)
    constexpr int vR = 28784, vG = -26145, vB = -2639;
    // Rows go in pairs because one chroma row serves two luma rows; an odd last row is not
    // written.
    for (int row = 0; row + 1 < height; row += 2) {
        const std::uint8_t* s0 = bgra + std::size_t(row) * bgraStride;
        const std::uint8_t* s1 = s0 + bgraStride;
        std::uint8_t* y0 = y + std::size_t(row) * yStride;
        std::uint8_t* y1 = y0 + yStride;
        std::uint8_t* c = uv + std::size_t(row / 2) * uvStride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = s0 + 4 * x;
            const std::uint8_t* q = s1 + 4 * x;
            // The weights sum to 56284, so black gives 16 and white 235, and luma needs no clamp.
            y0[x] = std::uint8_t((yR * p[2] + yG * p[1] + yB * p[0] + (16 << 16) + 32768) >> 16);
            y1[x] = std::uint8_t((yR * q[2] + yG * q[1] + yB * q[0] + (16 << 16) + 32768) >> 16);
        }
        for (int x = 0; x < width / 2; ++x) {
            const std::uint8_t* p = s0 + 8 * x;
            const std::uint8_t* q = s1 + 8 * x;
            const int b = p[0] + p[4] + q[0] + q[4];
            const int g = p[1] + p[5] + q[1] + q[5];
            const int r = p[2] + p[6] + q[2] + q[6];
            // Sums of four: divide by 4 inside the shift.
            c[2 * x] = std::uint8_t(std::clamp((uR * r + uG * g + uB * b + (128 << 18) + (1 << 17)) >> 18, 0, 255));
            c[2 * x + 1] = std::uint8_t(std::clamp((vR * r + vG * g + vB * b + (128 << 18) + (1 << 17)) >> 18, 0, 255));
        }
    }
}

// src must hold count + taps − 1 floats. With 49 taps, dst[0] reads src[0] to src[48], centred on
// src[24], hence the caller's padding on both sides. Looping over taps outside keeps the inner
// loop contiguous.
KESTREL_CLONES
void convolveRow(const float* __restrict src, float* __restrict dst, int count, const float* __restrict kernel, int taps)
{
    std::fill(dst, dst + count, 0.0f);
    for (int t = 0; t < taps; ++t) {
        const float k = kernel[t];
        const float* s = src + t;
        for (int x = 0; x < count; ++x)
            dst[x] += k * s[x];
    }
}

// Adds to what dst holds, so the caller must zero it before the first row.
KESTREL_CLONES
void accumulateRow(const float* __restrict src, float* __restrict dst, int count, float weight)
{
    for (int x = 0; x < count; ++x)
        dst[x] += weight * src[x];
}

} // namespace kestrel::pixels
