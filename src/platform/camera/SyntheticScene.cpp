/*
 * Draws the moving test picture into the two planes of an NV12 buffer, with nothing carried over
 * between frames: the same kind, parameters and size give the same picture. render() sets up a
 * Canvas and runs one of two painters, which clear the buffer and then lay shapes over each other,
 * later ones on top. The painters work in an upright portrait picture; Canvas applies zoom and
 * torch and turns each shape into the sideways sensor layout, as runs of luma bytes plus a chroma
 * fill.
 */
#include "platform/camera/SyntheticScene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kestrel {

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

// Full-range BT.709 from 8-bit RGB: camera frames carry BT.709 values, the
// matrix the compositor and the encoders use.
constexpr Yuv rgb(int r, int g, int b)
{
    // The weights add up to 1, so a grey has u = v = 128. The divisors are 2 × (1 − 0.0722) and 2
    // × (1 − 0.2126), which keep both differences within ±127.5. The orange rgb(255, 140, 0) gives
    // 154.3, 44.8 and 191.9, stored as 154, 45 and 192.
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double u = 128 + (b - y) / 1.8556;
    const double v = 128 + (r - y) / 1.5748;
    auto clamp8 = [](double x) { return static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x + 0.5); };
    return {clamp8(y), clamp8(u), clamp8(v)};
}

// Scene coordinates are portrait and normalised: u across (0 left … 1 right),
// v down (0 top … 1 bottom). Lengths given as "width units" are fractions of
// the portrait width, so circles stay round.
class Canvas {
public:
    // Width and height swap for the portrait view: a 1280 × 720 buffer is a picture 720 wide and
    // 1280 high. A zoom below 1 counts as 1, and a torch level of 0.5 adds 35 to the luma. The
    // buffer is held by reference and has to outlive the canvas.
    Canvas(PixelBuffer& target, double zoom, float torch)
        : buffer_(target)
        , sensorWidth_(target.width())
        , sensorHeight_(target.height())
        , portraitWidth_(target.height())
        , portraitHeight_(target.width())
        , zoom_(std::max(1.0, zoom))
        , lift_(static_cast<int>(std::lround(std::clamp(torch, 0.0f, 1.0f) * 70)))
    {
    }

    void clear(Yuv color)
    {
        color = lifted(color);
        for (int row = 0; row < sensorHeight_; ++row)
            std::memset(buffer_.data(0) + static_cast<std::size_t>(row) * buffer_.stride(0), color.y, sensorWidth_);
        fillChroma(0, 0, (sensorWidth_ + 1) / 2, (sensorHeight_ + 1) / 2, color);
    }

    void rect(double u0, double v0, double u1, double v1, Yuv color)
    {
        color = lifted(color);
        // Edges are rounded, not sizes, so two shapes that share an edge meet without a gap or
        // overlap.
        const int px0 = toPortraitX(u0), px1 = toPortraitX(u1);
        const int py0 = toPortraitY(v0), py1 = toPortraitY(v1);
        // Portrait (px, py) is sensor (x = py, y = H - 1 - px).
        const int sx0 = std::clamp(py0, 0, sensorWidth_), sx1 = std::clamp(py1, 0, sensorWidth_);
        // The flip swaps the ends of the range. In a 1280 × 720 buffer at zoom 1, u from 0 to 0.25
        // is px 0 to 180, which becomes rows 540 to 720.
        const int sy0 = std::clamp(sensorHeight_ - px1, 0, sensorHeight_), sy1 = std::clamp(sensorHeight_ - px0, 0, sensorHeight_);
        if (sx0 >= sx1 || sy0 >= sy1)
            return;
        for (int row = sy0; row < sy1; ++row)
            std::memset(buffer_.data(0) + static_cast<std::size_t>(row) * buffer_.stride(0) + sx0, color.y, sx1 - sx0);
        // The start rounds down and the end up, so a chroma sample that is only half covered takes
        // the new colour: columns 3 up to 6 (exclusive) fill samples 1 and 2.
        fillChroma(sx0 / 2, sy0 / 2, (sx1 + 1) / 2, (sy1 + 1) / 2, color);
    }

    // An ellipse centred at (u, v) with radii in width units.
    void ellipse(double u, double v, double radiusAcross, double radiusDown, Yuv color)
    {
        color = lifted(color);
        const double pcx = portraitX(u), pcy = portraitY(v);
        const double prx = radiusAcross * portraitWidth_ * zoom_, pry = radiusDown * portraitWidth_ * zoom_;
        // In the sensor the axes swap.
        const double scx = pcy, scy = sensorHeight_ - pcx, srx = pry, sry = prx;
        if (srx <= 0 || sry <= 0)
            return;
        const int y0 = std::max(0, static_cast<int>(std::floor(scy - sry)));
        const int y1 = std::min(sensorHeight_, static_cast<int>(std::ceil(scy + sry)));
        for (int row = y0; row < y1; ++row) {
            // Measured at the middle of the row, as a fraction of the radius. At 0.6 the half
            // width is 0.8 × srx; beyond 1 the row misses the ellipse and the square root would
            // get a negative number.
            const double dy = (row + 0.5 - scy) / sry;
            if (dy * dy >= 1)
                continue;
            const double half = srx * std::sqrt(1 - dy * dy);
            const int x0 = std::clamp(static_cast<int>(std::lround(scx - half)), 0, sensorWidth_);
            const int x1 = std::clamp(static_cast<int>(std::lround(scx + half)), 0, sensorWidth_);
            if (x0 < x1)
                std::memset(buffer_.data(0) + static_cast<std::size_t>(row) * buffer_.stride(0) + x0, color.y, x1 - x0);
            // One chroma row serves two luma rows, so only the even ones fill it.
            if ((row & 1) == 0 && x0 < x1)
                fillChroma(x0 / 2, row / 2, (x1 + 1) / 2, row / 2 + 1, color);
        }
    }

    // Seven-segment digits; `height` in scene units (v), width = height / 2.
    void text(const char* digits, double u, double v, double height, Yuv color)
    {
        // Height is a share of the portrait height and width a share of its width, so the aspect
        // ratio comes in: in a 720 × 1280 picture at zoom 1, height 0.06 is 76.8 pixels and the
        // width 38.4.
        const double width = height * portraitHeight_ / portraitWidth_ * 0.5;
        const double stroke = width * 0.18;
        for (const char* c = digits; *c; ++c, u += width * 1.35) {
            if (*c == ':' || *c == '.') {
                rect(u + width * 0.4, v + height * 0.85, u + width * 0.4 + stroke, v + height, color);
                if (*c == ':')
                    rect(u + width * 0.4, v + height * 0.3, u + width * 0.4 + stroke, v + height * 0.45, color);
                continue;
            }
            if (*c < '0' || *c > '9')
                continue;
            // Segments a b c d e f g as bits 0…6.
            static constexpr std::uint8_t segments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
            const std::uint8_t s = segments[*c - '0'];
            // The same stroke in v units, so that horizontal and vertical strokes are equally
            // thick in pixels.
            const double strokeV = stroke * portraitWidth_ / portraitHeight_;
            const double mid = v + height / 2;
            if (s & 0x01) rect(u, v, u + width, v + strokeV, color);
            if (s & 0x02) rect(u + width - stroke, v, u + width, mid, color);
            if (s & 0x04) rect(u + width - stroke, mid, u + width, v + height, color);
            if (s & 0x08) rect(u, v + height - strokeV, u + width, v + height, color);
            if (s & 0x10) rect(u, mid, u + stroke, v + height, color);
            if (s & 0x20) rect(u, v, u + stroke, mid, color);
            if (s & 0x40) rect(u, mid - strokeV / 2, u + width, mid + strokeV / 2, color);
        }
    }

private:
    Yuv lifted(Yuv c) const { return {static_cast<std::uint8_t>(std::min(255, c.y + lift_)), c.u, c.v}; }
    // Zoom works about the centre: at 2, u = 0.25 lands on the left edge and 0.75 on the right.
    // Results may lie outside the picture; the shapes clip them.
    double portraitX(double u) const { return (0.5 + (u - 0.5) * zoom_) * portraitWidth_; }
    double portraitY(double v) const { return (0.5 + (v - 0.5) * zoom_) * portraitHeight_; }
    int toPortraitX(double u) const { return static_cast<int>(std::lround(portraitX(u))); }
    int toPortraitY(double v) const { return static_cast<int>(std::lround(portraitY(v))); }

    // Takes chroma samples, not pixels, with exclusive ends. Only the ends are clipped here, so
    // callers must pass starts that aren't negative.
    void fillChroma(int cx0, int cy0, int cx1, int cy1, Yuv color)
    {
        cx1 = std::min(cx1, (sensorWidth_ + 1) / 2);
        cy1 = std::min(cy1, (sensorHeight_ + 1) / 2);
        for (int row = cy0; row < cy1; ++row) {
            std::uint8_t* p = buffer_.data(1) + static_cast<std::size_t>(row) * buffer_.stride(1) + 2 * cx0;
            for (int x = cx0; x < cx1; ++x) {
                *p++ = color.u;
                *p++ = color.v;
            }
        }
    }

    PixelBuffer& buffer_;
    int sensorWidth_, sensorHeight_, portraitWidth_, portraitHeight_;
    double zoom_;
    int lift_;
};

void clockText(char* out, std::size_t size, double seconds)
{
    // The cast cuts off and doesn't round: 83.456 s becomes 8345 hundredths and prints as
    // 01:23.45.
    const long long hundredths = static_cast<long long>(seconds * 100);
    std::snprintf(out, size, "%02lld:%02lld.%02lld", (hundredths / 6000) % 100, (hundredths / 100) % 60, hundredths % 100);
}

void renderBars(Canvas& canvas, const SyntheticScene::Parameters& p)
{
    static constexpr Yuv bars[] = {rgb(235, 235, 235), rgb(235, 235, 16), rgb(16, 235, 235), rgb(16, 235, 16),
                                   rgb(235, 16, 235), rgb(235, 16, 16), rgb(16, 16, 235)};
    canvas.clear(rgb(24, 24, 28));
    // Bars scroll sideways, one bar width per second.
    const double barWidth = 1.0 / 7;
    const double shift = std::fmod(p.timeSeconds * barWidth, 1.0);
    // The extra bar at −1 starts outside the left edge and slides in. Adding 7 before the modulo
    // keeps its index from being negative: it takes colour 6, like the last bar.
    for (int i = -1; i < 7; ++i) {
        const double u0 = i * barWidth + shift;
        canvas.rect(u0, 0.12, u0 + barWidth, 0.55, bars[(i + 7) % 7]);
    }
    // A block bouncing left and right every two seconds.
    const double phase = std::fmod(p.timeSeconds / 2, 1.0);
    // A triangle wave: x goes from 0.05 at phase 0 to 0.85 at 0.5 and back, so phases 0.25 and
    // 0.75 both give 0.45.
    const double x = 0.05 + 0.8 * (phase < 0.5 ? phase * 2 : 2 - phase * 2);
    canvas.rect(x, 0.60, x + 0.1, 0.64, rgb(255, 140, 0));
    char clock[32];
    clockText(clock, sizeof clock, p.timeSeconds);
    canvas.text(clock, 0.08, 0.70, 0.06, rgb(250, 250, 250));
    char frame[32];
    std::snprintf(frame, sizeof frame, "%06lld", p.frameNumber % 1000000);
    canvas.text(frame, 0.2, 0.82, 0.045, rgb(120, 220, 120));
}

void renderFace(Canvas& canvas, const SyntheticScene::Parameters& p)
{
    const double t = p.timeSeconds;
    static constexpr Yuv bands[] = {rgb(30, 60, 110), rgb(40, 80, 130), rgb(50, 100, 150), rgb(60, 120, 160)};
    canvas.clear(bands[0]);
    for (int i = 0; i < 8; ++i)
        canvas.rect(0, i / 8.0, 1, (i + 1) / 8.0, bands[i % 4]);
    const double cu = 0.5 + 0.06 * std::sin(t * 0.9);
    const double cv = 0.42;
    canvas.ellipse(cu, cv - 0.17, 0.36, 0.22, rgb(70, 45, 25));       // hair
    canvas.ellipse(cu, cv, 0.32, 0.42, rgb(230, 185, 150));           // face
    canvas.ellipse(cu, cv + 0.42, 0.5, 0.35, rgb(180, 40, 60));       // shoulders
    canvas.ellipse(cu, cv, 0.32, 0.42, rgb(230, 185, 150));           // face over the collar
    const bool blinking = std::fmod(t, 3.0) > 2.85;
    // At most 0.03 to either side; with its radius of 0.03 the pupil stays inside the white, which
    // reaches 0.07 across.
    const double look = 0.03 * std::sin(t * 2.1);
    for (double side : {-1.0, 1.0}) {
        const double eu = cu + side * 0.12;
        const double ev = cv - 0.05;
        if (blinking) {
            canvas.rect(eu - 0.07, ev - 0.004, eu + 0.07, ev + 0.004, rgb(90, 60, 50));
        } else {
            canvas.ellipse(eu, ev, 0.07, 0.045, rgb(250, 250, 250));
            canvas.ellipse(eu + look, ev, 0.03, 0.03, rgb(40, 30, 20));
        }
    }
    // The sine is shifted into 0 to 1 first, so the opening runs from 0.01 to 0.035 and never
    // turns negative.
    const double open = 0.01 + 0.025 * (0.5 + 0.5 * std::sin(t * 5.3));
    canvas.rect(cu - 0.1, cv + 0.12, cu + 0.1, cv + 0.12 + open, rgb(140, 30, 40));
    char clock[32];
    clockText(clock, sizeof clock, t);
    canvas.text(clock, 0.3, 0.92, 0.03, rgb(250, 250, 250));
}

} // namespace

// Needs an NV12 target, since both planes are written in that layout. Both painters begin with
// clear(), so a reused buffer keeps nothing of its last picture.
void SyntheticScene::render(Kind kind, const Parameters& parameters, PixelBuffer& target)
{
    Canvas canvas(target, parameters.zoomFactor, parameters.torchLevel);
    if (kind == Kind::bars)
        renderBars(canvas, parameters);
    else
        renderFace(canvas, parameters);
}

} // namespace kestrel
