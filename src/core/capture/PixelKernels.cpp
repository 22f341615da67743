#include "core/capture/PixelKernels.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define KESTREL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESTREL_CLONES
#endif

namespace kestrel::pixels {

namespace {
inline std::uint32_t div255(std::uint32_t t) { return (t + 128 + ((t + 128) >> 8)) >> 8; }
} // namespace

KESTREL_CLONES
void blendOverlayRow(std::uint8_t* __restrict dst, const std::uint8_t* __restrict window,
    const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, const std::uint8_t* __restrict ring,
    const std::uint8_t* __restrict s, const std::uint8_t borderPremultiplied[4], int pixels)
{
    const std::uint16_t p0 = borderPremultiplied[0], p1 = borderPremultiplied[1], p2 = borderPremultiplied[2],
                        p3 = borderPremultiplied[3];
    if (window) {
        for (int i = 0; i < pixels; ++i) {
            const std::uint16_t ca = a[i], cb = b[i], cr = ring[i];
            std::uint8_t* d = dst + 4 * i;
            const std::uint8_t* w = window + 4 * i;
            d[0] = std::uint8_t(div255(std::uint16_t(d[0] * ca + w[0] * cb + p0 * cr)));
            d[1] = std::uint8_t(div255(std::uint16_t(d[1] * ca + w[1] * cb + p1 * cr)));
            d[2] = std::uint8_t(div255(std::uint16_t(d[2] * ca + w[2] * cb + p2 * cr)));
            d[3] = std::uint8_t(div255(std::uint16_t(d[3] * ca + w[3] * cb + p3 * cr + 255 * s[i])));
        }
    } else {
        for (int i = 0; i < pixels; ++i) {
            const std::uint16_t ca = a[i], cr = ring[i];
            std::uint8_t* d = dst + 4 * i;
            d[0] = std::uint8_t(div255(std::uint16_t(d[0] * ca + p0 * cr)));
            d[1] = std::uint8_t(div255(std::uint16_t(d[1] * ca + p1 * cr)));
            d[2] = std::uint8_t(div255(std::uint16_t(d[2] * ca + p2 * cr)));
            d[3] = std::uint8_t(div255(std::uint16_t(d[3] * ca + p3 * cr + 255 * s[i])));
        }
    }
}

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
    constexpr int uR = -6596, uG = -22189, uB = 28785;  // × 65536 × 224/255 (sum 0)
    constexpr int vR = 28784, vG = -26145, vB = -2639;
    for (int row = 0; row + 1 < height; row += 2) {
        const std::uint8_t* s0 = bgra + std::size_t(row) * bgraStride;
        const std::uint8_t* s1 = s0 + bgraStride;
        std::uint8_t* y0 = y + std::size_t(row) * yStride;
        std::uint8_t* y1 = y0 + yStride;
        std::uint8_t* c = uv + std::size_t(row / 2) * uvStride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = s0 + 4 * x;
            const std::uint8_t* q = s1 + 4 * x;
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

KESTREL_CLONES
void accumulateRow(const float* __restrict src, float* __restrict dst, int count, float weight)
{
    for (int x = 0; x < count; ++x)
        dst[x] += weight * src[x];
}

} // namespace kestrel::pixels
