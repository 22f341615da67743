#pragma once

#include "core/capture/Composition.h"
#include "core/capture/PiPWindowOverlay.h"

#include <cstdint>
#include <vector>

namespace kestrel {

// Turns a Composition into pixels. Targets: BGRA (writer, photos) and BT.709
// video-range NV12 (live encoder), both of the composition's frame size
// (1080 × 1920). Inputs: NV12 (full or video range) and BGRA camera pictures
// of any size.
//
// Work per frame, in order:
//  1. the main picture is filled into the frame: one libyuv conversion when
//     its size already matches (a camera frame of 1080 × 1920), else a libyuv
//     scale of the visible part first; for NV12 targets a plain range map;
//  2. PiP: the visible part of the other camera is scaled (libyuv box filter,
//     in NV12, before conversion) straight to the window's pixels, converted
//     to BGRA, and blended together with shadow and border in one pass over
//     the window's neighbourhood (PiPWindowOverlay, recomputed only when the
//     geometry changes). NV12 targets convert just that neighbourhood to BGRA
//     and back;
//  3. split: two fills, each usually a plain conversion of the middle rows.
// Scratch buffers grow to the largest size seen and are kept, so steady
// rendering allocates nothing.
//
// Not thread-safe: one renderer per thread (the composition queue). The
// composition's buffers must stay unchanged while rendering (camera frames
// are immutable once shared).
class CompositionRenderer {
public:
    // Renders into `target`. False (target left unspecified) when the target
    // is I420, or its size differs from the composition's frame size, or an
    // NV12 target has an odd size.
    bool render(const Composition& composition, PixelBuffer& target);

    // The three photo images, all BGRA of the frame size: the main camera
    // filled into the frame, the other camera filled into the frame, and the
    // composed picture. `pip` may be null: a one-camera shot has no other picture.
    bool renderPhoto(const Composition& composition, PixelBuffer& full, PixelBuffer* pip, PixelBuffer& composed);

    // One render shared by two consumers: a BGRA frame to BT.709 video-range
    // NV12 of the same (even) size.
    static bool convertToNv12(const PixelBuffer& bgra, PixelBuffer& nv12);

    // Back to BGRA, for looking at an NV12 render (BT.709 video range).
    static bool convertToBgra(const PixelBuffer& nv12, PixelBuffer& bgra);

    const PiPWindowOverlay& overlay() const { return overlay_; }

private:
    struct BgraView {
        std::uint8_t* data;
        int stride;
    };

    bool renderBgra(const Composition& composition, PixelBuffer& target);
    bool renderNv12(const Composition& composition, PixelBuffer& target);
    void drawBgra(const PlacedImage& placed, int frameHeight, PixelRect region, BgraView dst);
    void drawNv12(const PlacedImage& placed, int frameHeight, PixelRect region, PixelBuffer& target);
    void applyOverlay(const Composition& composition, BgraView frame, PixelRect frameOrigin);
    void updateOverlay(const Composition& composition);

    PiPWindowOverlay overlay_;
    std::vector<std::uint8_t> scaledNv12_;  // scaled source part before conversion
    std::vector<std::uint8_t> window_;      // PiP window content, BGRA
    std::vector<std::uint8_t> regionBgra_;  // NV12 targets: the overlay region as BGRA
    std::vector<std::uint8_t> bgraScratch_; // NV12 targets: BGRA sources before conversion
    std::vector<std::uint8_t> row_;         // one row, for in-place mirroring
};

} // namespace kestrel
