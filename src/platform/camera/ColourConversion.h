#pragma once

#include "platform/media/PixelBuffer.h"

#include <array>
#include <cstdint>

namespace kestrel {

// Turns a picture's colours into what every source here delivers: full-range
// BT.709. videoconvert only changes the layout (to NV12) and keeps the
// camera's own matrix and range: GStreamer 1.22's leaves the samples alone
// when only the range differs (video-range pictures labelled full range) and
// rounds BT.601 to BT.709 several code values low, so the conversion is done
// here, exactly, while copying. Grey stays grey whatever the matrices, so
// luma takes a correction from its chroma and chroma depends on chroma only.
class ToFullRange709 {
public:
    enum class Matrix { bt601, bt709, smpte240m, bt2020 };
    ToFullRange709(Matrix matrix, bool fullRange);

    // Already full-range BT.709: a plain copy does.
    bool identity() const { return identity_; }

    // One NV12 picture (planes `in`, row strides `inStride`) into `out`, which
    // is NV12 of the same size.
    void apply(const std::uint8_t* const in[2], const int inStride[2], PixelBuffer& out, int width, int height) const;
    // apply(), or a plain copy when the colours are right already.
    void copy(const std::uint8_t* const in[2], const int inStride[2], PixelBuffer& out, int width, int height) const;

private:
    static std::uint8_t clamp(std::int32_t fixed);
    void convertRows(const std::uint8_t* const in[2], const int inStride[2], PixelBuffer& out, int width, int height,
                     int cy) const;

    bool identity_ = false;
    bool rangeOnly_ = false; // BT.709 video range: one table per plane
    std::array<std::uint8_t, 256> lumaRange_{}, chromaRange_{};
    std::array<std::int32_t, 256> luma_{}, cbToY_{}, crToY_{}, cbToCb_{}, crToCb_{}, cbToCr_{}, crToCr_{};
};

// Screens send full-range RGB (GStreamer's BGRx: blue, green, red and one
// unused byte per pixel); this makes it full-range BT.709 NV12. Each chroma
// sample is taken from the mean of its 2 x 2 pixels; an odd last column or
// row stands for itself.
class RgbToFullRange709 {
public:
    static void convert(const std::uint8_t* bgrx, int inStride, PixelBuffer& out, int width, int height);
};

} // namespace kestrel
