#pragma once

#include "platform/media/PixelBuffer.h"

namespace kestrel {

// Draws the built-in test scenes into a landscape NV12 sensor frame (full
// range), laid out so that the frame reads upright once rotated to portrait
// (90° clockwise). Everything is a function of the scene time alone, so the
// same time gives the same pixels.
//
// - bars: moving colour bars, a bouncing block and a running clock
//   (minutes:seconds.hundredths and the frame number) — the back camera;
// - face: a face-like pattern that looks around, blinks and talks over
//   coloured bands, with a small clock — the front camera.
//
// Zoom crops about the centre (factor ≥ 1); torch lifts the brightness.
class SyntheticScene {
public:
    enum class Kind { bars, face };

    struct Parameters {
        double timeSeconds = 0;
        long long frameNumber = 0;
        double zoomFactor = 1;
        float torchLevel = 0; // 0…1
    };

    static void render(Kind kind, const Parameters& parameters, PixelBuffer& target);
};

} // namespace kestrel
