#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace kestrel {

// A rational media time: value / timescale seconds. Arithmetic between times
// of the same timescale is exact; comparison across timescales is exact too
// (cross-multiplied in 128 bits). An invalid time (timescale 0) compares below
// every valid one.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime zero(std::int32_t timescale = 1) { return {0, timescale}; }
    // Rounded to the nearest tick of `timescale`.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);

    constexpr bool isValid() const { return timescale > 0; }
    double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }

    // The same instant in another timescale, rounded half away from zero.
    MediaTime convertScale(std::int32_t newTimescale) const;

    // Sum and difference, in the least common multiple of both timescales
    // (exact) when that fits in 32 bits, else in the finer one (rounded).
    MediaTime operator+(const MediaTime& other) const;
    MediaTime operator-(const MediaTime& other) const;

    std::strong_ordering operator<=>(const MediaTime& other) const;
    bool operator==(const MediaTime& other) const { return (*this <=> other) == std::strong_ordering::equal; }

    std::string toString() const; // "value/timescale"
};

} // namespace kestrel
