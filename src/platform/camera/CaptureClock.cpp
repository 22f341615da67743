/*
 * Converts the steady clock's time since its epoch to whole nanoseconds, so 1.5 s gives
 * 1500000000.
 */
#include "platform/camera/CaptureClock.h"

#include <chrono>

namespace kestrel::captureclock {

MediaTime now()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return {static_cast<std::int64_t>(ns.count()), timescale};
}

} // namespace kestrel::captureclock
