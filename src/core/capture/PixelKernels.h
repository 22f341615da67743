#pragma once

#include <cstdint>

// Inner loops of the compositor, written as plain loops over contiguous
// memory so the compiler vectorises them (this file is built with -O3 and an
// AVX2 clone picked at load time). No allocation, no Qt, any thread.
namespace kestrel::pixels {

// One row of the PiP overlay, per BGRA channel c:
//   dst = (dst × a + window × b + borderPremultiplied[c] × ring + shadow[c]) / 255
// where the shadow (black) adds 255 × s to alpha only. Per-pixel
// coefficients a, b, ring, s (0…255) never weigh more than 255 together, so
// the result stays in range. `window` may be null (b is then ignored).
void blendOverlayRow(std::uint8_t* dst, const std::uint8_t* window, const std::uint8_t* a, const std::uint8_t* b,
    const std::uint8_t* ring, const std::uint8_t* s, const std::uint8_t borderPremultiplied[4], int pixels);

// dst = (src × mul + add) >> 16 for every byte: full ↔ video range on NV12 planes.
void mapBytes(const std::uint8_t* src, std::uint8_t* dst, int count, std::uint32_t mul, std::uint32_t add);

// BGRA (alpha ignored) → BT.709 video-range NV12. Width and height even.
void bgraToNv12Bt709(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride, std::uint8_t* uv,
    int uvStride, int width, int height);

// dst[x] = Σ_t kernel[t] × src[x + t] for x in 0…count-1, t in 0…taps-1.
void convolveRow(const float* src, float* dst, int count, const float* kernel, int taps);

// dst[x] += weight × src[x]
void accumulateRow(const float* src, float* dst, int count, float weight);

} // namespace kestrel::pixels
