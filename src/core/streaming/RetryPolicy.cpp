/*
 * Turns a retry attempt number into a wait that doubles each time and is lengthened by a random
 * share, so the result is never below the doubled base.
 */
#include "core/streaming/RetryPolicy.h"

#include <cmath>
#include <random>

namespace kestrel {

namespace {
constexpr std::uint64_t kTwoTo53 = std::uint64_t{1} << 53;

std::uint64_t randomDraw53()
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> uniform(0, kTwoTo53);
    return uniform(engine);
}
} // namespace

double RetryPolicy::retryDelaySeconds(std::int64_t attempt, const std::function<std::uint64_t()>& draw53) const
{
    // Negative attempts count as 0. Attempt 2 with the defaults gives d = 4, so 4 to 5 seconds.
    const double d = baseDelaySeconds * std::ldexp(1.0, static_cast<int>(std::max<std::int64_t>(0, attempt)));
    std::uint64_t k = draw53 ? draw53() : randomDraw53();
    if (k > kTwoTo53)
        k = kTwoTo53;
    const double unit = std::ldexp(static_cast<double>(k), -53); // exact: k ≤ 2^53
    return d + unit * (jitterFraction * d);
}

} // namespace kestrel
