#include "core/capture/PiPWindowOverlay.h"

#include "core/capture/PiPCompositor.h"
#include "core/capture/PixelKernels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrel {

namespace {

constexpr int kBlurReach = 24; // 3 σ of the shadow blur
constexpr int kBlurTaps = 2 * kBlurReach + 1;
constexpr int kShadowRows = int(PiPCompositor::kShadowOffset);

const std::array<float, kBlurTaps>& blurKernel()
{
    static const auto kernel = [] {
        std::array<float, kBlurTaps> k{};
        const double sigma = PiPCompositor::kShadowBlurRadius;
        double sum = 0;
        for (int i = 0; i < kBlurTaps; ++i)
            sum += k[i] = float(std::exp(-0.5 * ((i - kBlurReach) / sigma) * ((i - kBlurReach) / sigma)));
        for (auto& v : k)
            v = float(v / sum);
        return k;
    }();
    return kernel;
}

float clampUnit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// round(v × 255) for v in 0…1
int to255(float v) { return int(v * 255.0f + 0.5f); }

// Area coverage of a pixel centred at (px, py) by a rounded rectangle
// (centre, half sizes, corner radius), from its signed distance.
float roundedRectCoverage(float px, float py, float cx, float cy, float hw, float hh, float radius)
{
    if (hw <= 0 || hh <= 0)
        return 0;
    radius = std::min({radius, hw, hh});
    const float qx = std::abs(px - cx) - (hw - radius);
    const float qy = std::abs(py - cy) - (hh - radius);
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    const float outside = std::sqrt(ox * ox + oy * oy);
    const float inside = std::min(std::max(qx, qy), 0.0f);
    return clampUnit(0.5f - (outside + inside - radius));
}

// Radial gradient white → black between radius − edge and radius + edge.
float discCoverage(float distance, float radius, float edge)
{
    if (radius + edge <= 0)
        return 0;
    return clampUnit((radius + edge - distance) / (2 * edge));
}

bool finite(const RectF& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

PixelRect intersect(PixelRect a, PixelRect b)
{
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect unite(PixelRect a, PixelRect b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.right(), b.right()) - x0, std::max(a.bottom(), b.bottom()) - y0};
}

int floorToInt(double v) { return int(std::floor(std::clamp(v, -1e7, 1e7))); }
int ceilToInt(double v) { return int(std::ceil(std::clamp(v, -1e7, 1e7))); }

// Where a row of coefficients differs from "keep the main picture", and its
// first run of "copy the window".
PiPWindowOverlay::RowSpan rowSpan(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* ring,
    const std::uint8_t* shadow, int width)
{
    auto keeps = [&](int x) { return a[x] == 255 && b[x] == 0 && ring[x] == 0 && shadow[x] == 0; };
    auto copies = [&](int x) { return a[x] == 0 && b[x] == 255 && ring[x] == 0 && shadow[x] == 0; };
    PiPWindowOverlay::RowSpan span;
    int begin = 0, end = width;
    while (begin < end && keeps(begin))
        ++begin;
    while (end > begin && keeps(end - 1))
        --end;
    int copyBegin = begin;
    while (copyBegin < end && !copies(copyBegin))
        ++copyBegin;
    int copyEnd = copyBegin;
    while (copyEnd < end && copies(copyEnd))
        ++copyEnd;
    span.begin = begin;
    span.end = end;
    span.copyBegin = copyBegin < end ? copyBegin : end;
    span.copyEnd = copyBegin < end ? copyEnd : end;
    return span;
}

} // namespace

bool PiPWindowOverlay::update(const Key& key)
{
    if (built_ && key == key_) {
        if (!approximate_)
            return false;
        // The window held still for a frame: exact again.
        build();
        return true;
    }
    if (built_ && translate(key)) {
        key_ = key;
        return true;
    }
    key_ = key;
    built_ = true;
    build();
    return true;
}

bool PiPWindowOverlay::translate(const Key& key)
{
    if (!unclipped_ || region_.empty())
        return false;
    Key moved = key;
    moved.window.x = builtKey_.window.x;
    moved.window.y = builtKey_.window.y;
    if (!(moved == builtKey_) || !finite(key.window))
        return false;
    // Memory rows run down, the window's y runs up. Even steps keep the
    // region on whole chroma blocks for NV12 targets.
    auto evenStep = [](double v) { return int(std::lround(std::clamp(v, -1e7, 1e7) / 2)) * 2; };
    const int dx = evenStep(key.window.x - builtKey_.window.x);
    const int dy = evenStep(builtKey_.window.y - key.window.y);
    const int stepX = dx - movedX_, stepY = dy - movedY_;
    // Everything the build computed lies inside the region plus the blur's
    // reach above it; the move must keep all of it inside the frame.
    const int frameW = int(std::lround(key.frameSize.width));
    const int frameH = int(std::lround(key.frameSize.height));
    const PixelRect to{region_.x + stepX, region_.y + stepY, region_.width, region_.height};
    if (to.x < 0 || to.right() > frameW || to.y - kBlurReach < 0 || to.bottom() + kBlurReach > frameH)
        return false;
    region_ = to;
    content_.x += stepX;
    content_.y += stepY;
    movedX_ = dx;
    movedY_ = dy;
    approximate_ = true;
    return true;
}

void PiPWindowOverlay::build()
{
    region_ = {};
    content_ = {};
    builtKey_ = key_;
    movedX_ = movedY_ = 0;
    approximate_ = false;
    unclipped_ = false;
    const int frameW = int(std::lround(key_.frameSize.width));
    const int frameH = int(std::lround(key_.frameSize.height));
    const RectF& t = key_.window;
    if (frameW <= 0 || frameH <= 0 || !finite(t) || !(t.width > 0) || !(t.height > 0))
        return;
    const PixelRect frame{0, 0, frameW, frameH};

    const RgbaColor& c = key_.borderColor;
    border_[0] = std::uint8_t(std::lround(c.b * c.a * 255));
    border_[1] = std::uint8_t(std::lround(c.g * c.a * 255));
    border_[2] = std::uint8_t(std::lround(c.r * c.a * 255));
    border_[3] = std::uint8_t(std::lround(c.a * 255));

    // The window in memory coordinates (y down).
    const float left = float(t.x), right = float(t.x + t.width);
    const float top = float(frameH - (t.y + t.height)), bottom = float(frameH - t.y);
    const float cx = (left + right) / 2, cy = (top + bottom) / 2;
    const float hw = float(t.width / 2), hh = float(t.height / 2);
    const float edge = 0.5f; // PiPCompositor::edgeAA
    const float bw = float(key_.borderWidth);
    const bool circle = key_.shape == UIShape::circle;
    const float radius = std::min(hw, hh);
    const float corner = float(PiPCompositor::kCornerRadius);

    // Pixels any mask can touch: the window, plus the outer half of a circle's
    // border and its soft edge; clipped to the frame (masks are cropped to it).
    const float reach = circle ? std::max(radius + bw / 2 + edge, radius + edge) : std::max(hw, hh);
    const float sx0 = circle ? cx - reach : left, sx1 = circle ? cx + reach : right;
    const float sy0 = circle ? cy - reach : top, sy1 = circle ? cy + reach : bottom;
    const PixelRect wholeMasks{floorToInt(sx0) - 1, floorToInt(sy0) - 1, ceilToInt(sx1) - floorToInt(sx0) + 2,
        ceilToInt(sy1) - floorToInt(sy0) + 2};
    const PixelRect masks = intersect(wholeMasks, frame);
    if (masks.empty())
        return;
    content_ = masks;

    // Shape mask and border ring over `masks`.
    const std::size_t maskCount = std::size_t(masks.width) * masks.height;
    mask_.resize(maskCount);
    ringCoverage_.resize(maskCount);
    const float innerHw = hw - bw, innerHh = hh - bw;
    const float innerCorner = std::max(corner - bw, 0.0f);
    for (int y = masks.y; y < masks.bottom(); ++y) {
        float* m = mask_.data() + std::size_t(y - masks.y) * masks.width;
        float* r = ringCoverage_.data() + std::size_t(y - masks.y) * masks.width;
        const float py = y + 0.5f;
        for (int x = masks.x; x < masks.right(); ++x) {
            const float px = x + 0.5f;
            float shape, ring = 0;
            if (circle) {
                const float d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
                shape = discCoverage(d, radius, edge);
                if (bw > 0)
                    ring = discCoverage(d, radius + bw / 2, edge) - discCoverage(d, radius - bw / 2, edge);
            } else {
                shape = roundedRectCoverage(px, py, cx, cy, hw, hh, corner);
                if (bw > 0)
                    ring = shape - roundedRectCoverage(px, py, cx, cy, innerHw, innerHh, innerCorner);
            }
            m[x - masks.x] = shape;
            r[x - masks.x] = std::max(ring, 0.0f);
        }
    }

    // Shadow: the mask blurred (separable Gaussian), then moved down. Blurred
    // rows are needed from two above the frame, so the shadow's top rows see
    // the blur that lies above the picture.
    const PixelRect blur{std::max(masks.x - kBlurReach, 0), std::max(masks.y - kBlurReach, -kShadowRows),
        0, 0};
    const int blurRight = std::min(masks.right() + kBlurReach, frameW);
    const int blurBottom = std::min(masks.bottom() + kBlurReach, frameH - kShadowRows);
    const PixelRect blurRect{blur.x, blur.y, blurRight - blur.x, blurBottom - blur.y};
    const auto& kernel = blurKernel();
    if (!blurRect.empty()) {
        const int w = blurRect.width;
        padded_.assign(std::size_t(w) + 2 * kBlurReach, 0.0f);
        horizontal_.resize(std::size_t(w) * masks.height);
        for (int y = masks.y; y < masks.bottom(); ++y) {
            std::fill(padded_.begin(), padded_.end(), 0.0f);
            // padded_[j] is column blurRect.x - kBlurReach + j
            const float* m = mask_.data() + std::size_t(y - masks.y) * masks.width;
            std::copy(m, m + masks.width, padded_.begin() + (masks.x - blurRect.x + kBlurReach));
            pixels::convolveRow(padded_.data(), horizontal_.data() + std::size_t(y - masks.y) * w, w, kernel.data(), kBlurTaps);
        }
        blurred_.assign(std::size_t(w) * blurRect.height, 0.0f);
        for (int y = blurRect.y; y < blurRect.bottom(); ++y) {
            float* dst = blurred_.data() + std::size_t(y - blurRect.y) * w;
            const int from = std::max(masks.y, y - kBlurReach), to = std::min(masks.bottom(), y + kBlurReach + 1);
            for (int yy = from; yy < to; ++yy)
                pixels::accumulateRow(horizontal_.data() + std::size_t(yy - masks.y) * w, dst, w, kernel[yy - y + kBlurReach]);
        }
    }
    const PixelRect shadow = intersect({blurRect.x, blurRect.y + kShadowRows, blurRect.width, blurRect.height}, frame);

    // Even-aligned union, so an NV12 target converts whole chroma blocks.
    PixelRect region = unite(masks, shadow);
    const int x0 = region.x & ~1, y0 = region.y & ~1;
    const int x1 = std::min((region.right() + 1) & ~1, frameW), y1 = std::min((region.bottom() + 1) & ~1, frameH);
    region_ = {x0, y0, x1 - x0, y1 - y0};
    // Nothing cut by the frame: the masks, the blur around them and the
    // moved shadow all lie inside it, with the blur's reach to spare.
    unclipped_ = masks == wholeMasks && blurRect.x == masks.x - kBlurReach && blurRect.y == masks.y - kBlurReach
                 && blurRect.right() == masks.right() + kBlurReach && blurRect.bottom() == masks.bottom() + kBlurReach
                 && shadow == PixelRect{blurRect.x, blurRect.y + kShadowRows, blurRect.width, blurRect.height}
                 && ((region.right() + 1) & ~1) <= frameW && ((region.bottom() + 1) & ~1) <= frameH;

    const std::size_t count = std::size_t(region_.width) * region_.height;
    a_.resize(count);
    b_.resize(count);
    ring_.resize(count);
    shadow_.resize(count);
    spans_.resize(std::size_t(region_.height));
    const float opacity = key_.hasContent ? float(key_.opacity) : 0.0f;
    const float shadowAlpha = float(PiPCompositor::kShadowAlpha);
    const int borderAlpha = border_[3];
    for (int y = region_.y; y < region_.bottom(); ++y) {
        const std::size_t row = std::size_t(y - region_.y) * region_.width;
        const int by = y - kShadowRows; // blurred row seen by this row's shadow
        const bool shadowRow = by >= blurRect.y && by < blurRect.bottom();
        const bool maskRow = y >= masks.y && y < masks.bottom();
        for (int x = region_.x; x < region_.right(); ++x) {
            float s = 0, w = 0, r = 0;
            if (shadowRow && x >= blurRect.x && x < blurRect.right())
                s = shadowAlpha * blurred_[std::size_t(by - blurRect.y) * blurRect.width + (x - blurRect.x)];
            if (maskRow && x >= masks.x && x < masks.right()) {
                const std::size_t i = std::size_t(y - masks.y) * masks.width + (x - masks.x);
                w = mask_[i] * opacity;
                r = ringCoverage_[i];
            }
            const int ring8 = to255(clampUnit(r));
            const int border8 = (borderAlpha * ring8 + 254) / 255; // rounded up: weights stay ≤ 255
            const float keep = 1 - border8 / 255.0f;
            const int b8 = std::min(to255(clampUnit(w) * keep), 255 - border8);
            const float under = (1 - clampUnit(w)) * keep; // what the window and border leave visible
            const int a8 = std::min(to255((1 - clampUnit(s)) * under), 255 - border8 - b8);
            const int s8 = std::min(to255(clampUnit(s) * under), 255 - border8 - b8 - a8);
            a_[row + (x - region_.x)] = std::uint8_t(std::max(a8, 0));
            shadow_[row + (x - region_.x)] = std::uint8_t(std::max(s8, 0));
            b_[row + (x - region_.x)] = std::uint8_t(b8);
            ring_[row + (x - region_.x)] = std::uint8_t(ring8);
        }
        spans_[std::size_t(y - region_.y)] = rowSpan(a_.data() + row, b_.data() + row, ring_.data() + row,
            shadow_.data() + row, region_.width);
    }
}

} // namespace kestrel
