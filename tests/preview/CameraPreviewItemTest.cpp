// The camera preview item, drawn for real and read back from the window.
//
// The probes run under the software scene graph (CPU conversion) in this
// process, and once more in a child process on an Xvfb display with the
// OpenGL scene graph, where the NV12 planes go through the fragment shader.

#include "features/camera/CameraPreviewItem.h"
#include "platform/camera/CaptureConnection.h"
#include "platform/camera/VideoPreviewLayer.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrel;

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};
// BT.709 video range.
constexpr Yuv green{173, 42, 26};
constexpr Yuv red{63, 102, 240};
constexpr Yuv blue{32, 240, 118};
constexpr Yuv white{235, 128, 128};

enum class Colour { black, green, red, blue, white, background };

const char* colourName(Colour colour)
{
    switch (colour) {
    case Colour::black: return "black";
    case Colour::green: return "green";
    case Colour::red: return "red";
    case Colour::blue: return "blue";
    case Colour::white: return "white";
    case Colour::background: return "background";
    }
    return "?";
}

QColor expected(Colour colour)
{
    switch (colour) {
    case Colour::black: return QColor(0, 0, 0);
    case Colour::green: return QColor(0, 255, 0);
    case Colour::red: return QColor(255, 0, 0);
    case Colour::blue: return QColor(0, 0, 255);
    case Colour::white: return QColor(255, 255, 255);
    case Colour::background: return QColor(128, 128, 128);
    }
    return {};
}

// A 400 × 200 frame of a sideways-mounted (phone-style) sensor painted by `pick(x, y)`.
template<typename Pick>
VideoFrame paint(Pick pick, std::int64_t pts)
{
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, 400, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            buffer->data(0)[y * buffer->stride(0) + x] = pick(x, y).y;
    for (int row = 0; row < 100; ++row)
        for (int x = 0; x < 400; x += 2) {
            buffer->data(1)[row * buffer->stride(1) + x] = pick(x, row * 2).u;
            buffer->data(1)[row * buffer->stride(1) + x + 1] = pick(x, row * 2).v;
        }
    return {buffer, MediaTime{pts, 30}, 90};
}

// The left quarter `left`, the middle half `middle`, the right quarter
// `right` (columns 0-99, 100-299, 300-399).
VideoFrame stripes(Yuv left, Yuv middle, Yuv right, std::int64_t pts)
{
    return paint([&](int x, int) { return x < 100 ? left : x < 300 ? middle : right; }, pts);
}

// The top half red, the bottom half blue.
VideoFrame halves(std::int64_t pts)
{
    return paint([](int, int y) { return y < 100 ? red : blue; }, pts);
}

// A layer fed by hand, as the capture thread would; `mirroring` is the
// connection's (a mirroring connection makes the layer flip the frame).
struct FedLayer {
    PreviewLayerRef layer = VideoPreviewLayer::create();
    CaptureConnection connection{nullptr, MediaType::video, nullptr};

    explicit FedLayer(bool mirroring = false, VideoOrientation orientation = VideoOrientation::landscapeRight)
    {
        connection.setAutomaticallyAdjustsVideoMirroring(false);
        connection.setVideoMirrored(mirroring);
        connection.setVideoOrientation(orientation); // landscapeRight: the sensor frame as it is
    }
    void feed(const VideoFrame& frame) { layer->consumeVideo(frame, connection); }
};

// A window with a grey background and one preview item at (20, 20).
struct Scene {
    QQuickWindow window;
    CameraPreviewItem* item;

    explicit Scene(QSizeF itemSize)
    {
        window.setColor(expected(Colour::background));
        window.resize(240, 260);
        item = new CameraPreviewItem(window.contentItem());
        item->setPosition({20, 20});
        item->setSize(itemSize);
        window.show();
    }

    bool ready() { return test::waitUntil([&] { return window.isExposed(); }); }

    // The window as drawn, after every queued frame update has been handled.
    QImage grab()
    {
        QCoreApplication::processEvents();
        return window.grabWindow();
    }
};

::testing::AssertionResult looksLike(const QImage& image, QPointF point, Colour colour, int tolerance = 48)
{
    const QColor want = expected(colour);
    const QColor got = image.pixelColor(point.toPoint());
    const int diff = std::max({std::abs(got.red() - want.red()), std::abs(got.green() - want.green()),
                               std::abs(got.blue() - want.blue())});
    if (diff <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << point.x() << ", " << point.y() << ") expected "
                                         << colourName(colour) << ", got rgb(" << got.red() << ", " << got.green()
                                         << ", " << got.blue() << ")";
}

bool waitForFrame(Scene& scene)
{
    return test::waitUntil([&] { return scene.item->hasFrame(); });
}

// Every behaviour the picture shows, on whichever scene graph runs.
void probeAll()
{
    // Placement: which stripes land where for each gravity and mirroring.
    struct Case {
        const char* name;
        CameraPreviewItem::Gravity gravity;
        bool mirrored;
        bool layerMirrors;
        VideoOrientation orientation;
        QSizeF size;
        std::vector<std::pair<QPointF, Colour>> probes; // item coordinates
        bool halves = false; // the frame: halves() instead of green, red, blue stripes
    };
    using G = CameraPreviewItem::Gravity;
    constexpr auto sensor = VideoOrientation::landscapeRight;
    constexpr auto portrait = VideoOrientation::portrait;
    const std::vector<Case> cases = {
        // 100 × 200 over a 2 : 1 frame: fill shows only the middle stripe.
        {"fill crops the sides", G::AspectFill, false, false, sensor, {100, 200},
         {{{3, 100}, Colour::red}, {{50, 5}, Colour::red}, {{96, 195}, Colour::red}}},
        // 200 × 60: fill crops only the top and bottom; all three stripes show.
        {"fill crops top and bottom", G::AspectFill, false, false, sensor, {200, 60},
         {{{10, 30}, Colour::green}, {{100, 30}, Colour::red}, {{190, 30}, Colour::blue}}},
        // Fit: a 200 × 100 picture centred in 200 × 200, black bars above and below.
        {"fit letterboxes", G::AspectFit, false, false, sensor, {200, 200},
         {{{100, 20}, Colour::black}, {{10, 100}, Colour::green}, {{100, 100}, Colour::red},
          {{190, 100}, Colour::blue}, {{100, 180}, Colour::black}}},
        {"mirrored", G::AspectFit, true, false, sensor, {200, 200},
         {{{10, 100}, Colour::blue}, {{190, 100}, Colour::green}}},
        // The layer already flips the frame: the item must not flip it back.
        {"layer mirrors", G::AspectFit, true, true, sensor, {200, 200},
         {{{10, 100}, Colour::blue}, {{190, 100}, Colour::green}}},
        {"layer mirrors, item not asked", G::AspectFit, false, true, sensor, {200, 200},
         {{{10, 100}, Colour::blue}, {{190, 100}, Colour::green}}},
        // Turned clockwise: the frame's left column becomes the top row.
        {"portrait", G::AspectFit, false, false, portrait, {100, 200},
         {{{50, 25}, Colour::green}, {{50, 100}, Colour::red}, {{50, 175}, Colour::blue}}},
        // Turned, then flipped (flipping first would put blue on top).
        {"portrait, layer mirrors", G::AspectFit, false, true, portrait, {100, 200},
         {{{50, 25}, Colour::green}, {{50, 100}, Colour::red}, {{50, 175}, Colour::blue}}},
        {"portrait upside down", G::AspectFit, false, false, VideoOrientation::portraitUpsideDown, {100, 200},
         {{{50, 25}, Colour::blue}, {{50, 100}, Colour::red}, {{50, 175}, Colour::green}}},
        {"landscape left", G::AspectFit, false, false, VideoOrientation::landscapeLeft, {200, 200},
         {{{10, 100}, Colour::blue}, {{100, 100}, Colour::red}, {{190, 100}, Colour::green}}},
        // The frame's top half turns to the right; the flip then brings it left.
        {"portrait, halves", G::AspectFit, false, false, portrait, {100, 200},
         {{{25, 100}, Colour::blue}, {{75, 100}, Colour::red}}, true},
        {"portrait, halves, layer mirrors", G::AspectFit, false, true, portrait, {100, 200},
         {{{25, 100}, Colour::red}, {{75, 100}, Colour::blue}}, true},
        {"portrait, halves, item mirrors", G::AspectFit, true, false, portrait, {100, 200},
         {{{25, 100}, Colour::red}, {{75, 100}, Colour::blue}}, true},
        // Fill over a turned frame: 100 × 100 shows the middle band only.
        {"portrait, fill", G::AspectFill, false, false, portrait, {100, 100},
         {{{5, 5}, Colour::red}, {{95, 95}, Colour::red}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.size);
        ASSERT_TRUE(scene.ready());
        FedLayer fed(c.layerMirrors, c.orientation);
        scene.item->setGravity(c.gravity);
        scene.item->setMirrored(c.mirrored);
        scene.item->setPreviewLayer(fed.layer);
        fed.feed(c.halves ? halves(1) : stripes(green, red, blue, 1));
        ASSERT_TRUE(waitForFrame(scene));
        const QImage image = scene.grab();
        for (const auto& [point, colour] : c.probes)
            EXPECT_TRUE(looksLike(image, point + QPointF(20, 20), colour));
        EXPECT_TRUE(looksLike(image, {10, 10}, Colour::background)) << "nothing drawn outside the item";
    }

    {
        SCOPED_TRACE("null layer, then a layer without frames, then one taken away");
        Scene scene({200, 200});
        ASSERT_TRUE(scene.ready());
        EXPECT_TRUE(looksLike(scene.grab(), {120, 120}, Colour::black));
        FedLayer fed;
        scene.item->setPreviewLayer(fed.layer);
        EXPECT_TRUE(looksLike(scene.grab(), {120, 120}, Colour::black));
        fed.feed(stripes(white, white, white, 1));
        ASSERT_TRUE(waitForFrame(scene));
        EXPECT_TRUE(looksLike(scene.grab(), {120, 120}, Colour::white));
        scene.item->setPreviewLayer(nullptr);
        EXPECT_FALSE(scene.item->hasFrame());
        EXPECT_TRUE(looksLike(scene.grab(), {120, 120}, Colour::black));
    }

    {
        SCOPED_TRACE("live: every new frame replaces the picture; re-attaching the same layer changes nothing");
        Scene scene({100, 200});
        ASSERT_TRUE(scene.ready());
        FedLayer fed;
        QSignalSpy layerChanges(scene.item, &CameraPreviewItem::previewLayerChanged);
        scene.item->setPreviewLayer(fed.layer);
        fed.feed(stripes(green, red, blue, 1));
        ASSERT_TRUE(waitForFrame(scene));
        EXPECT_TRUE(looksLike(scene.grab(), {70, 120}, Colour::red));

        scene.item->setPreviewLayer(fed.layer);
        EXPECT_EQ(layerChanges.count(), 1);
        EXPECT_TRUE(scene.item->hasFrame());
        EXPECT_TRUE(looksLike(scene.grab(), {70, 120}, Colour::red)) << "the picture stays up";

        // Still attached: the next frame arrives.
        fed.feed(stripes(green, blue, green, 2));
        EXPECT_TRUE(test::waitUntil([&] { return looksLike(scene.grab(), {70, 120}, Colour::blue); }));
    }

    {
        SCOPED_TRACE("two items on one layer (the cameras swapping places): each keeps receiving frames");
        Scene scene({100, 100});
        ASSERT_TRUE(scene.ready());
        auto* second = new CameraPreviewItem(scene.window.contentItem());
        second->setPosition({130, 20});
        second->setSize({100, 100});
        FedLayer back;
        FedLayer front;
        scene.item->setPreviewLayer(back.layer);
        second->setPreviewLayer(front.layer);
        // Swap: the first item takes the front layer while the second still shows it.
        scene.item->setPreviewLayer(front.layer);
        second->setPreviewLayer(back.layer);
        front.feed(stripes(red, red, red, 1));
        back.feed(stripes(blue, blue, blue, 1));
        EXPECT_TRUE(test::waitUntil([&] {
            const QImage image = scene.grab();
            return looksLike(image, {70, 70}, Colour::red) && looksLike(image, {180, 70}, Colour::blue);
        }));
        delete second; // leaves the back layer; the first item keeps the front one
        front.feed(stripes(white, white, white, 2));
        EXPECT_TRUE(test::waitUntil([&] { return looksLike(scene.grab(), {70, 70}, Colour::white); }));
    }

    {
        SCOPED_TRACE("rounded corners show what lies below; a large radius makes a circle");
        Scene scene({100, 100});
        ASSERT_TRUE(scene.ready());
        FedLayer fed;
        scene.item->setPreviewLayer(fed.layer);
        scene.item->setRadius(500);
        fed.feed(stripes(white, white, white, 1));
        ASSERT_TRUE(waitForFrame(scene));
        const QImage image = scene.grab();
        EXPECT_TRUE(looksLike(image, {70, 70}, Colour::white));
        EXPECT_TRUE(looksLike(image, {70, 23}, Colour::white)) << "top edge centre is inside the circle";
        EXPECT_TRUE(looksLike(image, {23, 23}, Colour::background)) << "corner is outside";
        EXPECT_TRUE(looksLike(image, {116, 116}, Colour::background)) << "corner is outside";
    }
}

bool isGpuChild()
{
    return qEnvironmentVariableIsSet("KESTREL_PREVIEW_GPU_CHILD");
}

} // namespace

TEST(CameraPreview, SoftwareSceneGraph)
{
    if (isGpuChild())
        GTEST_SKIP() << "the child process probes the OpenGL path only";
    Scene scene({10, 10});
    ASSERT_TRUE(scene.ready());
    ASSERT_EQ(scene.window.rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    probeAll();
}

// Runs this test program again on a fresh Xvfb display with the OpenGL scene
// graph (llvmpipe) and the probes of that process as the only test.
TEST(CameraPreview, OpenGlSceneGraphUnderXvfb)
{
    if (isGpuChild()) {
        Scene scene({10, 10});
        ASSERT_TRUE(scene.ready());
        ASSERT_EQ(scene.window.rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
        probeAll();
        return;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        KESTREL_MISSING_REAL_PART() << "Xvfb is not installed";

    QProcess server;
    // -displayfd: the server picks a free display and writes its number to stdout.
    server.start(xvfb, {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted(10000));
    QString display;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            display += QString::fromLatin1(server.readAllStandardOutput());
            return display.contains('\n');
        },
        15000))
        << "Xvfb did not report its display";
    display = display.trimmed();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTREL_PREVIEW_GPU_CHILD", "1");
    env.insert("DISPLAY", ":" + display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QSG_RHI_BACKEND", "opengl");
    env.insert("QT_QUICK_BACKEND", "rhi");
    env.insert("QSG_RENDER_LOOP", "basic");
    // Under the sanitizers: the system's OpenGL driver keeps allocations to
    // the end of the process, which is not ours to judge here.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=CameraPreview.OpenGlSceneGraphUnderXvfb", "--gtest_brief=0"});
    const bool finished = child.waitForFinished(120000);
    if (!finished)
        child.kill();
    server.terminate();
    if (!server.waitForFinished(5000))
        server.kill();
    const QString out = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    ASSERT_TRUE(finished) << "the OpenGL probe hung:\n" << out.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
