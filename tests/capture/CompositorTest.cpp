// Pixel probes on frames composed from small synthetic pictures: solid
// colours make every layer's contribution readable in one pixel; a circle in
// the middle of a picture shows any stretching as an ellipse.
#include "core/capture/CompositionRenderer.h"
#include "core/capture/PiPCompositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace kestrel {
namespace {

constexpr int kW = 1080;
constexpr int kH = 1920;

struct Bgra {
    int b, g, r, a;
};

ConstPixelBufferRef bgraPicture(int w, int h, const std::function<Bgra(int x, int y)>& at)
{
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::bgra, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bgra p = at(x, y);
            std::uint8_t* d = buffer->data(0) + std::size_t(y) * buffer->stride(0) + 4 * x;
            d[0] = std::uint8_t(p.b), d[1] = std::uint8_t(p.g), d[2] = std::uint8_t(p.r), d[3] = std::uint8_t(p.a);
        }
    return buffer;
}

ConstPixelBufferRef solid(Bgra c, int w = kW, int h = kH)
{
    return bgraPicture(w, h, [c](int, int) { return c; });
}

// A picture with a black disc of radius `radius` in its centre on white.
ConstPixelBufferRef disc(int w, int h, double radius)
{
    return bgraPicture(w, h, [=](int x, int y) {
        const bool in = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) < radius;
        return in ? Bgra{0, 0, 0, 255} : Bgra{255, 255, 255, 255};
    });
}

const Bgra kBlue{255, 0, 0, 255};
const Bgra kRed{0, 0, 255, 255};
const Bgra kWhite{255, 255, 255, 255};

CompositionImage image(ConstPixelBufferRef buffer, bool mirrored = false)
{
    return {std::move(buffer), ColorRange::full, mirrored};
}

// The pixel at output coordinates (x, y) with y up from the bottom edge.
Bgra probe(const PixelBuffer& frame, int x, int yUp)
{
    const std::uint8_t* p = frame.data(0) + std::size_t(frame.height() - 1 - yUp) * frame.stride(0) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(Bgra actual, Bgra expected, int tolerance = 2)
{
    if (std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.g - expected.g) <= tolerance
        && std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.a - expected.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "BGRA (" << actual.b << ", " << actual.g << ", " << actual.r << ", "
                                         << actual.a << ") expected (" << expected.b << ", " << expected.g << ", "
                                         << expected.r << ", " << expected.a << ")";
}

class Compositor : public ::testing::Test {
protected:
    PixelBuffer render(const Composition& c)
    {
        PixelBuffer frame(PixelFormat::bgra, kW, kH);
        EXPECT_TRUE(renderer.render(c, frame));
        return frame;
    }
    // Blue main picture, red window (300, 800, 300, 300) unless told otherwise.
    Composition window(UIShape shape, double opacity, double borderWidth, RgbaColor border = {1, 1, 1, 1},
        RectF rect = {300, 800, 300, 300})
    {
        return compositor.compose(image(solid(kBlue)), image(solid(kRed)), shape, border, rect, opacity, borderWidth);
    }

    PiPCompositor compositor;
    CompositionRenderer renderer;
};

TEST(CompositorGeometry, FitsTheWindowToTheShapeAboutItsCentre)
{
    struct Case {
        UIShape shape;
        RectF in;
        RectF out;
    };
    const Case cases[] = {
        {UIShape::portrait, {384, 732.5, 312, 455}, {384 + 156 - 0.5625 * 455 / 2, 732.5, 0.5625 * 455, 455}}, // narrowed
        {UIShape::portrait, {100, 100, 200, 400}, {100, 100 + 200 - 200 / 0.5625 / 2, 200, 200 / 0.5625}},   // shortened
        {UIShape::portrait, {0, 0, 225, 400}, {0, 0, 225, 400}},                                             // already 9:16
        {UIShape::square, {263, 683, 554, 554}, {263, 683, 554, 554}},
        {UIShape::circle, {10, 20, 100, 50}, {35, 20, 50, 50}},
    };
    for (const auto& c : cases) {
        const RectF r = PiPCompositor::fittedRect(c.in, c.shape);
        EXPECT_NEAR(r.x, c.out.x, 1e-9);
        EXPECT_NEAR(r.y, c.out.y, 1e-9);
        EXPECT_NEAR(r.width, c.out.width, 1e-9);
        EXPECT_NEAR(r.height, c.out.height, 1e-9);
    }
}

TEST(CompositorGeometry, CropsCentredAndFillsWithoutStretching)
{
    // PiP: the largest centred part of the window's aspect.
    EXPECT_EQ(PiPCompositor::pipCrop({1920, 1080}, {0, 0, 100, 100}, UIShape::circle), (RectF{420, 0, 1080, 1080}));
    EXPECT_EQ(PiPCompositor::pipCrop({1080, 1920}, {0, 0, 100, 100}, UIShape::square), (RectF{0, 420, 1080, 1080}));
    const RectF portrait = PiPCompositor::pipCrop({1080, 1080}, {0, 0, 225, 400}, UIShape::portrait);
    EXPECT_NEAR(portrait.width / portrait.height, 0.5625, 1e-9);
    EXPECT_NEAR(portrait.x, (1080 - portrait.width) / 2, 1e-9);
    // Fill: the same scale both ways, centred.
    const PlacedImage filled = PiPCompositor::fill(image(solid(kBlue, 1920, 1080)), {0, 0, 1080, 1920});
    EXPECT_NEAR(filled.crop.width / filled.crop.height, 1080.0 / 1920, 1e-9);
    EXPECT_NEAR(filled.crop.height, 1080, 1e-9);
    EXPECT_NEAR(filled.crop.x, (1920 - filled.crop.width) / 2, 1e-9);
}

TEST(CompositorGeometry, ClampsOpacityAndBorderWidth)
{
    const PiPCompositor compositor;
    struct Case {
        double opacity, borderWidth, expectedOpacity, expectedBorder;
    };
    for (const Case c : {Case{-0.5, -3, 0, 0}, Case{1.5, 2, 1, 2}, Case{NAN, NAN, 0, 0}, Case{0.25, 0, 0.25, 0}}) {
        const auto comp = compositor.compose({}, {}, UIShape::square, {}, {0, 0, 10, 10}, c.opacity, c.borderWidth);
        EXPECT_EQ(comp.opacity, c.expectedOpacity);
        EXPECT_EQ(comp.borderWidth, c.expectedBorder);
    }
}

TEST_F(Compositor, WindowShowsThePipOverTheMainWithBorderAndShadowBelow)
{
    const PixelBuffer f = render(window(UIShape::square, 1, 4));
    EXPECT_TRUE(near(probe(f, 450, 950), kRed));      // window interior
    EXPECT_TRUE(near(probe(f, 50, 50), kBlue));       // far outside
    EXPECT_TRUE(near(probe(f, 450, 1200), kBlue));    // well above: no shadow
    EXPECT_TRUE(near(probe(f, 302, 950), kWhite));    // border, inside the window's left edge
    EXPECT_TRUE(near(probe(f, 450, 1097), kWhite));   // border, top edge
    // The shadow falls two pixels down: just below the window it is darker
    // than at the same distance above.
    const Bgra below = probe(f, 450, 795), above = probe(f, 450, 1104);
    EXPECT_LT(below.b, 230);
    EXPECT_LT(below.b, above.b - 20);
    EXPECT_EQ(below.g, 0);
    EXPECT_EQ(below.a, 255);
}

TEST_F(Compositor, TranslucentBorderBlendsHalfWhiteOverTheWindow)
{
    const PixelBuffer f = render(window(UIShape::square, 1, 4, {1, 1, 1, 0.5}));
    EXPECT_TRUE(near(probe(f, 302, 950), {128, 128, 255, 255})); // half white over red
}

TEST_F(Compositor, ZeroOpacityKeepsTheMainInsideButDrawsShadowAndBorder)
{
    const PixelBuffer f = render(window(UIShape::square, 0, 4));
    const Bgra centre = probe(f, 450, 950);
    EXPECT_EQ(centre.r, 0);                                   // no window content
    EXPECT_NEAR(centre.b, 255 * (1 - 0.55), 3);               // main, under the full shadow
    EXPECT_TRUE(near(probe(f, 302, 950), kWhite));            // border stays
    const PixelBuffer half = render(window(UIShape::square, 0.5, 0));
    EXPECT_NEAR(probe(half, 450, 950).r, 128, 2);
}

TEST_F(Compositor, ZeroBorderWidthDrawsNoBorderForEveryShape)
{
    for (const UIShape shape : {UIShape::circle, UIShape::square, UIShape::portrait}) {
        const Composition c = window(shape, 1, 0, {0, 1, 0, 1});
        const PixelBuffer f = render(c);
        for (int y = 0; y < kH; y += 3)
            for (int x = 250; x < 650; ++x)
                ASSERT_EQ(probe(f, x, y).g, 0) << "green border pixel at " << x << "," << y << " shape " << int(shape);
    }
}

TEST_F(Compositor, SquareBorderOfTwelveOrMoreHasSquareInnerCorners)
{
    const PixelBuffer f = render(window(UIShape::square, 1, 14, {0, 1, 0, 1}));
    EXPECT_TRUE(near(probe(f, 314, 814), kRed));                  // just inside the inner corner
    EXPECT_TRUE(near(probe(f, 313, 813), {0, 255, 0, 255}, 30));  // just outside it: border
}

TEST_F(Compositor, CircleBorderStraddlesTheEdgeAndTheEdgeIsSoft)
{
    // Window centred on x = 450.5: the pixel at x = 600 is cut in half by the circle.
    const PixelBuffer f = render(window(UIShape::circle, 1, 0, {1, 1, 1, 1}, {300.5, 800, 300, 300}));
    EXPECT_NEAR(probe(f, 600, 950).r, 128, 8); // red only comes from the window
    EXPECT_GE(probe(f, 598, 950).r, 252);
    EXPECT_EQ(probe(f, 602, 950).r, 0);
    // A 6 px border: 3 px inside and 3 px outside the circle.
    const PixelBuffer b = render(window(UIShape::circle, 1, 6, {0, 1, 0, 1}, {300, 800, 300, 300}));
    EXPECT_GT(probe(b, 598, 950).g, 250);
    EXPECT_GT(probe(b, 601, 950).g, 250);
    EXPECT_TRUE(near(probe(b, 594, 950), kRed));
    EXPECT_EQ(probe(b, 605, 950).g, 0);
}

TEST_F(Compositor, PortraitRectangleIsNarrowedAboutItsCentre)
{
    // 400 × 400 asked for: the window becomes 225 × 400, x 387.5 … 612.5.
    const PixelBuffer f = render(window(UIShape::portrait, 1, 0, {}, {300, 800, 400, 400}));
    EXPECT_TRUE(near(probe(f, 500, 1000), kRed));
    EXPECT_TRUE(near(probe(f, 395, 1000), kRed));
    EXPECT_EQ(probe(f, 380, 1000).r, 0);
    EXPECT_EQ(probe(f, 620, 1000).r, 0);
}

// Horizontal and vertical extent of the black disc around (cx, cy).
std::pair<int, int> discExtent(const PixelBuffer& f, int cx, int cy, int reach)
{
    int w = 0, h = 0;
    for (int d = -reach; d <= reach; ++d) {
        w += probe(f, cx + d, cy).g < 128;
        h += probe(f, cx, cy + d).g < 128;
    }
    return {w, h};
}

TEST_F(Compositor, PicturesOfAnotherAspectAreCroppedNeverStretched)
{
    // Landscape camera in a portrait window, square camera filling the frame.
    const Composition c = compositor.compose(image(disc(1080, 1080, 200)), image(disc(1920, 1080, 250)),
        UIShape::portrait, {1, 1, 1, 1}, {600, 1400, 225, 400}, 1, 0);
    const PixelBuffer f = render(c);
    const auto [pw, ph] = discExtent(f, 712, 1600, 110);
    EXPECT_NEAR(pw, 2 * 250 * 400 / 1080.0, 2); // scaled by window height ÷ picture height
    EXPECT_NEAR(pw, ph, 1);
    const auto [mw, mh] = discExtent(f, 540, 960, 400);
    EXPECT_NEAR(mw, 2 * 200 * 1920 / 1080.0, 2);
    EXPECT_NEAR(mw, mh, 1);
}

TEST_F(Compositor, SplitPutsTheMainCameraOnTop)
{
    // Rows of the main picture are numbered in green, so the crop shows.
    const auto rows = bgraPicture(kW, kH, [](int, int y) { return Bgra{0, y / 8, 0, 255}; });
    const PixelBuffer f = render(compositor.composeSplit(image(rows), image(solid(kRed)), 0.5));
    EXPECT_EQ(probe(f, 10, 1919).g, 480 / 8);          // top row: the main picture's middle
    EXPECT_EQ(probe(f, 10, 960).g, (480 + 959) / 8);   // last main row
    EXPECT_TRUE(near(probe(f, 10, 959), kRed));        // first row of the bottom half
    EXPECT_TRUE(near(probe(f, 1079, 0), kRed));
    // Ratio outside 0…1 is clamped: all main.
    const PixelBuffer all = render(compositor.composeSplit(image(solid(kBlue)), image(solid(kRed)), 7));
    EXPECT_TRUE(near(probe(all, 10, 0), kBlue));
}

// A landscape frame splits side by side, main on the left, through both
// render targets; one camera alone fills a frame of either shape.
TEST_F(Compositor, LandscapeSplitSitsSideBySideAndOneCameraFillsTheFrame)
{
    const PiPCompositor landscape({1920, 1080});
    // Columns of the main picture are numbered in green, so the crop shows.
    const auto columns = bgraPicture(1920, 1080, [](int x, int) { return Bgra{0, x / 8, 0, 255}; });
    const Composition c = landscape.composeSplit(image(columns), image(solid(kRed, 1920, 1080)), 0.25);
    EXPECT_TRUE(c.sideBySide);
    EXPECT_EQ(c.base.destination, (RectF{0, 0, 480, 1080}));
    EXPECT_EQ(c.second.destination, (RectF{480, 0, 1440, 1080}));
    for (const PixelFormat target : {PixelFormat::bgra, PixelFormat::nv12}) {
        SCOPED_TRACE(target == PixelFormat::bgra ? "bgra" : "nv12");
        PixelBuffer f(PixelFormat::bgra, 1920, 1080);
        if (target == PixelFormat::bgra) {
            ASSERT_TRUE(renderer.render(c, f));
        } else {
            PixelBuffer nv12(PixelFormat::nv12, 1920, 1080);
            ASSERT_TRUE(renderer.render(c, nv12));
            ASSERT_TRUE(CompositionRenderer::convertToBgra(nv12, f));
        }
        // The left quarter shows the main picture's middle columns (720…1199).
        EXPECT_NEAR(probe(f, 0, 540).g, 720 / 8, 2);
        EXPECT_NEAR(probe(f, 470, 10).g, 1190 / 8, 2);
        EXPECT_TRUE(near(probe(f, 490, 540), kRed, 3));
        EXPECT_TRUE(near(probe(f, 1919, 1079), kRed, 3));
    }

    for (const SizeF size : {SizeF{1080, 1920}, SizeF{1920, 1080}}) {
        const Composition one = PiPCompositor(size).composeSingle(image(solid(kBlue, 640, 480)));
        EXPECT_EQ(one.layout, Composition::Layout::single);
        PixelBuffer f(PixelFormat::bgra, int(size.width), int(size.height));
        ASSERT_TRUE(renderer.render(one, f));
        for (const auto& [x, y] : {std::pair{0, 0}, {int(size.width) - 1, int(size.height) - 1}, {int(size.width) / 2, 7}})
            EXPECT_TRUE(near(probe(f, x, y), kBlue)) << x << "," << y << " of " << size.width << "x" << size.height;
    }
}

TEST_F(Compositor, MirroredPictureIsFlippedLeftToRight)
{
    const auto halves = bgraPicture(kW, kH, [](int x, int) { return x < kW / 2 ? kBlue : kRed; });
    const PixelBuffer f = render(compositor.composeSplit(image(halves, true), image(halves, true), 0.5));
    EXPECT_TRUE(near(probe(f, 10, 1500), kRed));
    EXPECT_TRUE(near(probe(f, 1070, 1500), kBlue));
}

// NV12 full range as cameras deliver it: smooth content, inside the RGB gamut.
ConstPixelBufferRef cameraNv12(int w, int h, int phase)
{
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            buffer->data(0)[std::size_t(y) * buffer->stride(0) + x] = std::uint8_t(60 + std::abs((x + y / 2 + phase) % 280 - 140));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            std::uint8_t* uv = buffer->data(1) + std::size_t(y) * buffer->stride(1) + 2 * x;
            uv[0] = std::uint8_t(98 + std::abs((x + phase) % 120 - 60));
            uv[1] = std::uint8_t(98 + std::abs((y + 2 * phase) % 120 - 60));
        }
    return buffer;
}

TEST_F(Compositor, BgraAndNv12RendersAgreeWithinConversionError)
{
    const CompositionImage main{cameraNv12(kW, kH, 0), ColorRange::full, false};
    const CompositionImage pip{cameraNv12(kW, kH, 77), ColorRange::full, true};
    const Composition layouts[] = {
        compositor.compose(main, pip, UIShape::circle, {1, 1, 0, 1}, {263, 683, 554, 554}, 0.8, 3),
        compositor.compose(main, pip, UIShape::portrait, {1, 1, 1, 0.5}, {384, 732.5, 312, 455}, 1, 2),
        compositor.composeSplit(main, pip, 0.37),
    };
    for (const auto& c : layouts) {
        const PixelBuffer bgra = render(c);
        PixelBuffer nv12(PixelFormat::nv12, kW, kH), back(PixelFormat::bgra, kW, kH);
        ASSERT_TRUE(renderer.render(c, nv12));
        ASSERT_TRUE(CompositionRenderer::convertToBgra(nv12, back));
        long total = 0;
        std::vector<int> errors;
        errors.reserve(std::size_t(kW) * kH * 3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int e = std::abs(bgra.data(0)[std::size_t(y) * bgra.stride(0) + 4 * x + ch]
                        - back.data(0)[std::size_t(y) * back.stride(0) + 4 * x + ch]);
                    total += e;
                    errors.push_back(e);
                }
        // Sharp colour edges (the border ring) lose chroma in 4:2:0: allow
        // large errors on the few pixels along them, not elsewhere.
        std::nth_element(errors.begin(), errors.begin() + errors.size() * 99 / 100, errors.end());
        EXPECT_LT(double(total) / errors.size(), 1.5) << "layout " << int(c.layout);
        EXPECT_LE(errors[errors.size() * 99 / 100], 8) << "layout " << int(c.layout);
    }
}

TEST_F(Compositor, PhotoGivesFullPipAndComposedFromOneRenderer)
{
    const Composition c = window(UIShape::circle, 1, 2);
    PixelBuffer full(PixelFormat::bgra, kW, kH), pip(PixelFormat::bgra, kW, kH), composed(PixelFormat::bgra, kW, kH);
    ASSERT_TRUE(renderer.renderPhoto(c, full, &pip, composed));
    EXPECT_TRUE(near(probe(full, 450, 950), kBlue));
    EXPECT_TRUE(near(probe(pip, 50, 50), kRed));
    EXPECT_TRUE(near(probe(composed, 450, 950), kRed));
    EXPECT_TRUE(near(probe(composed, 50, 50), kBlue));
    PixelBuffer small(PixelFormat::bgra, 540, 960);
    EXPECT_FALSE(renderer.renderPhoto(c, full, &small, composed));
}

TEST_F(Compositor, OddInputsRenderWithoutFaults)
{
    const auto blue = image(solid(kBlue)), red = image(solid(kRed, 7, 3));
    const Composition cases[] = {
        compositor.compose(blue, red, UIShape::circle, {}, {NAN, 0, 100, 100}, 1, 2),
        compositor.compose(blue, red, UIShape::square, {}, {-5000, -5000, 1e9, 1e9}, 1, 2),
        compositor.compose(blue, red, UIShape::portrait, {}, {1000, 1850, 300, 400}, 1, 5), // hangs off the corner
        compositor.compose(blue, red, UIShape::square, {}, {10, 10, 0, 0}, 1, 2),
        compositor.compose(blue, {}, UIShape::circle, {}, {300, 800, 300, 300}, 1, 4),           // no PiP picture
        compositor.compose({}, red, UIShape::square, {}, {300, 800, 300, 300}, 1, 4),            // no main picture
        compositor.compose(image(solid(kBlue, 1, 1)), red, UIShape::square, {}, {0, 0, 1080, 1920}, 1, 500),
        compositor.composeSplit(blue, red, NAN),
    };
    for (const auto& c : cases) {
        PixelBuffer bgra(PixelFormat::bgra, kW, kH), nv12(PixelFormat::nv12, kW, kH);
        EXPECT_TRUE(renderer.render(c, bgra));
        EXPECT_TRUE(renderer.render(c, nv12));
    }
    // Without its picture the window is empty, shadow and border remain.
    const PixelBuffer f = render(cases[4]);
    EXPECT_EQ(probe(f, 450, 950).r, 0);
    EXPECT_TRUE(near(probe(f, 450, 1101), kWhite, 3));
    // Targets the renderer cannot fill.
    PixelBuffer wrongSize(PixelFormat::bgra, 720, 1280), i420(PixelFormat::i420, kW, kH), odd(PixelFormat::nv12, 1080, 1919);
    EXPECT_FALSE(renderer.render(cases[4], wrongSize));
    EXPECT_FALSE(renderer.render(cases[4], i420));
    EXPECT_FALSE(renderer.render(compositor.composeSplit(blue, red, 0.5), odd));
}

} // namespace
} // namespace kestrel

// A dragged window keeps its coefficients and moves them; whatever path the
// overlay took, it must end where a fresh computation for the same window is.
namespace kestrel {
namespace {

struct OverlayPixels {
    PixelRect region, content;
    std::vector<std::uint8_t> a, b, ring, shadow;
    bool operator==(const OverlayPixels&) const = default;
};

OverlayPixels pixelsOf(const PiPWindowOverlay& o)
{
    OverlayPixels p{o.region(), o.contentRegion(), {}, {}, {}, {}};
    for (int y = p.region.y; y < p.region.bottom(); ++y) {
        p.a.insert(p.a.end(), o.a(y), o.a(y) + p.region.width);
        p.b.insert(p.b.end(), o.b(y), o.b(y) + p.region.width);
        p.ring.insert(p.ring.end(), o.ring(y), o.ring(y) + p.region.width);
        p.shadow.insert(p.shadow.end(), o.shadow(y), o.shadow(y) + p.region.width);
    }
    return p;
}

OverlayPixels fresh(const PiPWindowOverlay::Key& key)
{
    PiPWindowOverlay o;
    o.update(key);
    return pixelsOf(o);
}

TEST(PiPWindowOverlayDrag, MovesMatchAFreshComputationAndStillnessMakesThemExact)
{
    const UIShape shapes[] = {UIShape::circle, UIShape::portrait};
    for (const UIShape shape : shapes) {
        PiPWindowOverlay::Key key{{double(kW), double(kH)}, shape, {300.3, 700.6, 320, 320}, 0.9, 3, {1, 0, 0, 1}, true};
        PiPWindowOverlay overlay;
        overlay.update(key);

        // Whole even steps: the moved coefficients are the exact ones.
        key.window.x += 40;
        key.window.y -= 22;
        EXPECT_TRUE(overlay.update(key));
        EXPECT_EQ(pixelsOf(overlay), fresh(key)) << "even move, shape " << int(shape);

        // Between pixels: at most a pixel off, and exact once it holds still.
        key.window.x += 13.37;
        key.window.y += 5.81;
        EXPECT_TRUE(overlay.update(key));
        EXPECT_TRUE(overlay.approximate());
        const OverlayPixels exact = fresh(key);
        EXPECT_LE(std::abs(overlay.region().x - exact.region.x), 2);
        EXPECT_LE(std::abs(overlay.region().y - exact.region.y), 2);
        EXPECT_TRUE(overlay.update(key)) << "the still frame recomputes";
        EXPECT_FALSE(overlay.approximate());
        EXPECT_EQ(pixelsOf(overlay), exact);
        EXPECT_FALSE(overlay.update(key)) << "then nothing more";

        // Into the frame's corner, where the masks and the shadow are cut:
        // computed afresh, not moved.
        key.window.x = kW - 100.5;
        key.window.y = -40.25;
        overlay.update(key);
        EXPECT_FALSE(overlay.approximate());
        EXPECT_EQ(pixelsOf(overlay), fresh(key)) << "clipped, shape " << int(shape);

        // A restyle during a drag is a recomputation too.
        key.window = {400, 900, 320, 320};
        overlay.update(key);
        key.window.x += 7.5;
        key.borderWidth = 1;
        overlay.update(key);
        EXPECT_FALSE(overlay.approximate());
        EXPECT_EQ(pixelsOf(overlay), fresh(key));
    }
}

} // namespace
} // namespace kestrel
