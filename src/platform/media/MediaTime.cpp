/*
 * Keeps media times as integer ticks over a timescale, so times from clocks with different rates
 * can be mixed without drift. Sums and differences first bring both operands to one shared
 * timescale through convertScale(), while ordering cross-multiplies and needs no conversion.
 * Invalid operands give an invalid result.
 */
#include "platform/media/MediaTime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kestrel {

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale)
{
    if (timescale <= 0 || !std::isfinite(seconds))
        return invalid();
    return {static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale};
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const
{
    if (!isValid() || newTimescale <= 0)
        return invalid();
    if (newTimescale == timescale)
        return *this;
    // The product of 64-bit and 32-bit factors can exceed 64 bits, hence the wider type. Half the
    // divisor is added away from zero because division truncates: 10/600 in timescale 30 gives
    // (300 + 300) / 600 = 1, and -10/600 gives -1.
    const __int128 scaled = static_cast<__int128>(value) * newTimescale;
    const __int128 half = timescale / 2;
    __int128 q = scaled >= 0 ? (scaled + half) / timescale : (scaled - half) / timescale;
    return {static_cast<std::int64_t>(q), newTimescale};
}

namespace {
// The timescale both operands convert to exactly (their least common
// multiple) when it fits, else the finer of the two.
std::int32_t commonTimescale(std::int32_t a, std::int32_t b)
{
    if (a == b)
        return a;
    const std::int64_t lcm = std::lcm<std::int64_t>(a, b);
    return lcm <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(lcm) : std::max(a, b);
}
} // namespace

MediaTime MediaTime::operator+(const MediaTime& other) const
{
    if (!isValid() || !other.isValid())
        return invalid();
    const auto scale = commonTimescale(timescale, other.timescale);
    return {convertScale(scale).value + other.convertScale(scale).value, scale};
}

MediaTime MediaTime::operator-(const MediaTime& other) const
{
    if (!isValid() || !other.isValid())
        return invalid();
    const auto scale = commonTimescale(timescale, other.timescale);
    return {convertScale(scale).value - other.convertScale(scale).value, scale};
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const
{
    // Two invalid times compare equal whatever their values. Otherwise 1/30 against 20/600
    // compares 600 with 600, so they are equal.
    if (!isValid() || !other.isValid())
        return isValid() <=> other.isValid();
    const __int128 a = static_cast<__int128>(value) * other.timescale;
    const __int128 b = static_cast<__int128>(other.value) * timescale;
    return a <=> b;
}

std::string MediaTime::toString() const
{
    return std::to_string(value) + "/" + std::to_string(timescale);
}

} // namespace kestrel
