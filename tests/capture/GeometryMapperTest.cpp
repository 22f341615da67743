#include "core/capture/GeometryMapper.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrel {
namespace {

constexpr SizeF kVideo{1080, 1920};
constexpr SizeF kPhone{390, 844};

struct PipRectCase {
    const char* name;
    double bottomInset;
    UIShape shape;
    SizeF offset;
    RectF expected;
};

class PipRectTable : public testing::TestWithParam<PipRectCase> {};

TEST_P(PipRectTable, MapsScreenPlacementToOutputPixels)
{
    const auto& c = GetParam();
    const GeometryMapper mapper(kVideo, kPhone, c.bottomInset);
    const RectF r = mapper.pipRect(c.shape, 200, c.offset);
    EXPECT_NEAR(r.x, c.expected.x, 1e-4);
    EXPECT_NEAR(r.y, c.expected.y, 1e-4);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(Phone390x844, PipRectTable,
    testing::Values(
        PipRectCase{"portraitCentred", 0, UIShape::portrait, {0, 0}, {384, 732.5, 312, 455}},
        PipRectCase{"circleCentred", 0, UIShape::circle, {0, 0}, {263, 683, 554, 554}},
        PipRectCase{"squareCentred", 0, UIShape::square, {0, 0}, {263, 683, 554, 554}},
        // Moving the window up on screen (negative offset) moves it up in the frame.
        PipRectCase{"portraitAboveControls", 120, UIShape::portrait, {50, -100}, {522.461538, 960.193370, 312, 530}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeometryMapper, RoundsSizesHalfAwayFromZeroButNotThePosition)
{
    // 1 point = 2 pixels horizontally and vertically: a size of 100.25 points
    // is 200.5 pixels and rounds up to 201; the position keeps its half pixel.
    const GeometryMapper mapper({200, 400}, {100, 200}, 0);
    const RectF r = mapper.pipRect(UIShape::square, 100.25, {0, 0});
    EXPECT_EQ(r.width, 201);
    EXPECT_EQ(r.height, 201);
    EXPECT_DOUBLE_EQ(r.x, 100 - 100.5);
    EXPECT_DOUBLE_EQ(r.y, 200 - 100.5);
}

struct ClampCase {
    const char* name;
    UIShape shape;
    SizeF offset;
    double pipSize;
    SizeF expected;
};

class ClampTable : public testing::TestWithParam<ClampCase> {};

TEST_P(ClampTable, KeepsTheWindowInsideThePreviewArea)
{
    const auto& c = GetParam();
    const GeometryMapper mapper(kVideo, kPhone, 120);
    const SizeF r = mapper.clampedOffset(c.shape, c.offset, c.pipSize);
    EXPECT_DOUBLE_EQ(r.width, c.expected.width);
    EXPECT_DOUBLE_EQ(r.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(Phone390x844Inset120, ClampTable,
    testing::Values(
        ClampCase{"portraitFarOut", UIShape::portrait, {500, -600}, 200, {138.75, -262}},
        ClampCase{"circleFarOut", UIShape::circle, {500, -600}, 200, {95, -262}},
        ClampCase{"squareFarOut", UIShape::square, {500, -600}, 200, {95, -262}},
        ClampCase{"lowerBounds", UIShape::square, {-500, 600}, 200, {-95, 262}},
        ClampCase{"insideUnchanged", UIShape::portrait, {10, -20}, 200, {10, -20}},
        // Larger than the area: the bounds are negative and the upper one wins.
        ClampCase{"largerThanArea", UIShape::square, {-30, 40}, 1000, {-305, -138}}),
    [](const auto& info) { return std::string(info.param.name); });

// A landscape frame is the portrait one turned: the same layout with its
// axes swapped gives the same window, turned a quarter (a 9:16 window is
// 16:9), and the same clamp. The viewports are the frames in layout points.
TEST(GeometryMapper, ALandscapeFrameTurnsEveryPortraitRule)
{
    const SizeF portraitView{390, 390 * 16.0 / 9}, landscapeView{390 * 16.0 / 9, 390};
    const GeometryMapper portrait({1080, 1920}, portraitView, 0);
    const GeometryMapper landscape({1920, 1080}, landscapeView, 0);
    EXPECT_NEAR(landscape.scaleX(), landscape.scaleY(), 1e-9) << "a layout point is as wide as it is tall";
    const struct {
        UIShape shape;
        double size;
        SizeF offset; // in the portrait layout; turned, its axes swap
    } cases[] = {
        {UIShape::portrait, 200, {0, 0}},      {UIShape::portrait, 200, {100, -250}}, {UIShape::portrait, 400, {-300, 900}},
        {UIShape::circle, 150, {80, 200}},     {UIShape::square, 400, {-500, -500}},  {UIShape::circle, 100, {1000, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << int(c.shape) << " size " << c.size << " offset " << c.offset.width
                                        << "," << c.offset.height);
        const SizeF turnedOffset{c.offset.height, c.offset.width};
        const SizeF clamped = portrait.clampedOffset(c.shape, c.offset, c.size);
        const SizeF turnedClamped = landscape.clampedOffset(c.shape, turnedOffset, c.size);
        EXPECT_NEAR(turnedClamped.width, clamped.height, 1e-9);
        EXPECT_NEAR(turnedClamped.height, clamped.width, 1e-9);

        const RectF r = portrait.pipRect(c.shape, c.size, clamped);
        const RectF t = landscape.pipRect(c.shape, c.size, turnedClamped);
        EXPECT_EQ(t.width, r.height);
        EXPECT_EQ(t.height, r.width);
        // A quarter turn of the frame (origin bottom-left, y up).
        EXPECT_NEAR(t.x, 1920 - (r.y + r.height), 1e-6);
        EXPECT_NEAR(t.y, 1080 - (r.x + r.width), 1e-6);
        // In the frame, within the pixel the size is rounded by.
        EXPECT_GE(t.x, -1);
        EXPECT_LE(t.x + t.width, 1920 + 1) << "the window stays in the frame";
    }
    EXPECT_EQ(landscape.windowSize(UIShape::portrait, 200), (SizeF{200, 112.5})) << "9:16 turns to 16:9";
    EXPECT_EQ(portrait.windowSize(UIShape::portrait, 200), (SizeF{112.5, 200}));
}

TEST(GeometryMapper, UnlaidScreenDividesByOne)
{
    for (const SizeF screen : {SizeF{0, 0}, SizeF{0.5, 0.5}, SizeF{NAN, NAN}}) {
        const GeometryMapper mapper(kVideo, screen, 0);
        EXPECT_EQ(mapper.scaleX(), 1080);
        EXPECT_EQ(mapper.scaleY(), 1920);
        const RectF r = mapper.pipRect(UIShape::portrait, 1, {0, 0});
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height));
        EXPECT_EQ(r.width, std::round(0.5625 * 1080));
        EXPECT_EQ(r.height, 1920);
    }
    // An inset taller than the screen leaves a preview height below 1.
    const GeometryMapper inset(kVideo, kPhone, 900);
    EXPECT_EQ(inset.scaleY(), 1920);
    EXPECT_DOUBLE_EQ(inset.clampedOffset(UIShape::circle, {0, 50}, 0).height, 0.5);
}

} // namespace
} // namespace kestrel
