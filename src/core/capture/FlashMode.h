#pragma once

namespace kestrel {

// The flash control's setting; it drives the back camera's torch. The
// control cycles off → on → auto → off.
enum class FlashMode { off, on, automatic };

// "Off", "On", "Auto".
const char* flashModeRawValue(FlashMode mode);

} // namespace kestrel
