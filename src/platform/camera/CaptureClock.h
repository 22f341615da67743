#pragma once

#include "platform/media/MediaTime.h"

namespace kestrel::captureclock {

// The clock every camera and microphone stamps its output with: the
// monotonic steady clock in nanoseconds (timescale 1e9). Video frames and
// audio chunks from different sources are therefore directly comparable.
inline constexpr std::int32_t timescale = 1'000'000'000;

MediaTime now();

} // namespace kestrel::captureclock
