#include "features/shared/SliderSteps.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

double SliderSteps::snapped(double value, double from, double to, double step)
{
    const double low = std::min(from, to);
    const double high = std::max(from, to);
    if (!std::isfinite(value))
        value = from;
    double result = std::clamp(value, low, high);
    if (!(step > 0) || !std::isfinite(step))
        return result;

    double multiple = std::round(result / step);
    if (multiple * step > high)
        multiple = std::floor(high / step);
    if (multiple * step < low)
        multiple = std::ceil(low / step);
    const double candidate = multiple * step;
    if (candidate < low || candidate > high)
        return result;
    // 7 × 0.05 is 0.35000000000000003 in binary; give the decimal a step
    // like 0.05 names, so a bound value reads back as what was shown.
    const double digits = std::max(0.0, std::ceil(-std::log10(step)) + 1);
    const double scale = std::pow(10.0, std::min(digits, 12.0));
    const double tidy = std::round(candidate * scale) / scale;
    result = std::abs(tidy - candidate) < step * 1e-6 ? tidy : candidate;
    return std::clamp(result, low, high);
}

} // namespace kestrel
