/*
 * Spells a flash setting as text; a value outside the enum gives "Off".
 */
#include "core/capture/FlashMode.h"

namespace kestrel {

const char* flashModeRawValue(FlashMode mode)
{
    switch (mode) {
    case FlashMode::off: return "Off";
    case FlashMode::on: return "On";
    case FlashMode::automatic: return "Auto";
    }
    return "Off";
}

} // namespace kestrel
