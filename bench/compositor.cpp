// Rendering composed 1080 × 1920 frames from two 1080 × 1920 NV12 full-range
// camera frames, single-threaded: PiP (portrait, circle) and split, into BGRA
// (writer, photos) and into BT.709 video-range NV12 (live encoder).
//
// Camera frames come from a ring of several pairs and targets from a pool, so
// every frame reads its inputs from cold memory as a live camera's would.
//
//   bench_compositor                      run the benchmarks
//   bench_compositor --export DIR         write the inputs and the PiP
//                                         window's masks as raw files for
//                                         bench/compositor-vs-ffmpeg.sh
#include "core/capture/CompositionRenderer.h"
#include "core/capture/GeometryMapper.h"
#include "core/capture/PiPCompositor.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

constexpr int kW = 1080;
constexpr int kH = 1920;
constexpr int kRing = 6; // camera frame pairs in flight (≈ 36 MB: beyond the caches)

// A camera-like NV12 full-range frame: smooth gradients with some detail.
ConstPixelBufferRef cameraFrame(int phase)
{
    auto b = std::make_shared<PixelBuffer>(PixelFormat::nv12, kW, kH);
    for (int y = 0; y < kH; ++y) {
        std::uint8_t* row = b->data(0) + std::size_t(y) * b->stride(0);
        for (int x = 0; x < kW; ++x)
            row[x] = std::uint8_t(40 + std::abs((x + y / 2 + phase) % 340 - 170) + ((x / 8 + y / 8) % 2) * 12);
    }
    for (int y = 0; y < kH / 2; ++y) {
        std::uint8_t* row = b->data(1) + std::size_t(y) * b->stride(1);
        for (int x = 0; x < kW / 2; ++x) {
            row[2 * x] = std::uint8_t(88 + std::abs((x + phase) % 160 - 80));
            row[2 * x + 1] = std::uint8_t(88 + std::abs((y + 3 * phase) % 160 - 80));
        }
    }
    return b;
}

struct Cameras {
    std::vector<CompositionImage> main, pip;
    Cameras()
    {
        for (int i = 0; i < kRing; ++i) {
            main.push_back({cameraFrame(i * 7), ColorRange::full, false});
            pip.push_back({cameraFrame(100 + i * 11), ColorRange::full, true}); // the front camera is mirrored
        }
    }
};

const Cameras& cameras()
{
    static const Cameras c;
    return c;
}

// The window as the camera screen places it on a 390 × 844 point phone.
struct Window {
    UIShape shape;
    RectF rect;
};

Window portraitWindow()
{
    const GeometryMapper mapper({kW, kH}, {390, 844}, 120);
    return {UIShape::portrait, mapper.pipRect(UIShape::portrait, 200, {50, -100})};
}

Window circleWindow()
{
    const GeometryMapper mapper({kW, kH}, {390, 844}, 0);
    return {UIShape::circle, mapper.pipRect(UIShape::circle, 200, {0, 0})};
}

const RgbaColor kWhite{1, 1, 1, 1};
constexpr double kBorderWidth = 3;

enum class Layout { portrait, circle, split, portraitMoving, circleMoving };

// A drag as the screen reports it: the offset in points changes by a
// fraction of a point each frame, so the window lands between pixels.
Window dragged(UIShape shape, int frame)
{
    const GeometryMapper mapper({kW, kH}, {390, 844}, 120);
    const double t = frame % 120;
    return {shape, mapper.pipRect(shape, 200, {-40 + t * 0.67, -150 + t * 2.11})};
}

Composition composition(Layout layout, int frame)
{
    const PiPCompositor compositor;
    const auto& c = cameras();
    const auto& main = c.main[frame % kRing];
    const auto& pip = c.pip[frame % kRing];
    switch (layout) {
    case Layout::portrait: {
        const Window w = portraitWindow();
        return compositor.compose(main, pip, w.shape, kWhite, w.rect, 1, kBorderWidth);
    }
    case Layout::circle: {
        const Window w = circleWindow();
        return compositor.compose(main, pip, w.shape, kWhite, w.rect, 1, kBorderWidth);
    }
    case Layout::portraitMoving:
    case Layout::circleMoving: {
        // The user drags the window: new geometry every frame.
        const Window w = dragged(layout == Layout::circleMoving ? UIShape::circle : UIShape::portrait, frame);
        return compositor.compose(main, pip, w.shape, kWhite, w.rect, 1, kBorderWidth);
    }
    case Layout::split: return compositor.composeSplit(main, pip, 0.5);
    }
    return {};
}

void renderComposed(benchmark::State& state, Layout layout, PixelFormat format)
{
    cameras();
    CompositionRenderer renderer;
    PixelBufferPool pool(format, kW, kH, 3);
    int frame = 0;
    for (auto _ : state) {
        const Composition c = composition(layout, frame++);
        PixelBufferRef target = pool.acquire();
        if (!renderer.render(c, *target))
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(target->data(0));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PipPortraitToBgra(benchmark::State& s) { renderComposed(s, Layout::portrait, PixelFormat::bgra); }
void BM_PipCircleToBgra(benchmark::State& s) { renderComposed(s, Layout::circle, PixelFormat::bgra); }
void BM_SplitToBgra(benchmark::State& s) { renderComposed(s, Layout::split, PixelFormat::bgra); }
void BM_PipPortraitToNv12(benchmark::State& s) { renderComposed(s, Layout::portrait, PixelFormat::nv12); }
void BM_PipCircleToNv12(benchmark::State& s) { renderComposed(s, Layout::circle, PixelFormat::nv12); }
void BM_SplitToNv12(benchmark::State& s) { renderComposed(s, Layout::split, PixelFormat::nv12); }
// A dragged window beside the still one above: the drag should cost no more.
void BM_PipPortraitMovingToBgra(benchmark::State& s) { renderComposed(s, Layout::portraitMoving, PixelFormat::bgra); }
void BM_PipCircleMovingToBgra(benchmark::State& s) { renderComposed(s, Layout::circleMoving, PixelFormat::bgra); }
void BM_PipPortraitMovingToNv12(benchmark::State& s) { renderComposed(s, Layout::portraitMoving, PixelFormat::nv12); }

// Three photo images (full, pip, composed).
void BM_PhotoTriple(benchmark::State& state)
{
    cameras();
    CompositionRenderer renderer;
    PixelBuffer full(PixelFormat::bgra, kW, kH), pip(PixelFormat::bgra, kW, kH), composed(PixelFormat::bgra, kW, kH);
    int frame = 0;
    for (auto _ : state)
        renderer.renderPhoto(composition(Layout::portrait, frame++), full, &pip, composed);
}

// Floors: what libyuv alone needs for the unavoidable parts.
void BM_FloorConvertNv12ToBgra(benchmark::State& state)
{
    const auto& c = cameras();
    PixelBuffer out(PixelFormat::bgra, kW, kH);
    int frame = 0;
    for (auto _ : state) {
        const PixelBuffer& in = *c.main[frame++ % kRing].buffer;
        libyuv::NV12ToARGBMatrix(in.data(0), in.stride(0), in.data(1), in.stride(1), out.data(0), out.stride(0),
            &libyuv::kYuvF709Constants, kW, kH);
    }
}

void BM_FloorCopyBgraFrame(benchmark::State& state)
{
    std::vector<PixelBuffer> in(kRing, PixelBuffer(PixelFormat::bgra, kW, kH));
    PixelBuffer out(PixelFormat::bgra, kW, kH);
    int frame = 0;
    for (auto _ : state) {
        const PixelBuffer& src = in[frame++ % kRing];
        libyuv::ARGBCopy(src.data(0), src.stride(0), out.data(0), out.stride(0), kW, kH);
    }
}

// One render shared by writer and encoder: BGRA → NV12 of a whole frame.
void BM_ConvertBgraFrameToNv12(benchmark::State& state)
{
    PixelBuffer in(PixelFormat::bgra, kW, kH), out(PixelFormat::nv12, kW, kH);
    std::memset(in.data(0), 90, in.byteSize());
    for (auto _ : state)
        CompositionRenderer::convertToNv12(in, out);
}

BENCHMARK(BM_PipPortraitToBgra);
BENCHMARK(BM_PipCircleToBgra);
BENCHMARK(BM_SplitToBgra);
BENCHMARK(BM_PipPortraitToNv12);
BENCHMARK(BM_PipCircleToNv12);
BENCHMARK(BM_SplitToNv12);
BENCHMARK(BM_PipPortraitMovingToBgra);
BENCHMARK(BM_PipCircleMovingToBgra);
BENCHMARK(BM_PipPortraitMovingToNv12);
BENCHMARK(BM_PhotoTriple);
BENCHMARK(BM_FloorConvertNv12ToBgra);
BENCHMARK(BM_FloorCopyBgraFrame);
BENCHMARK(BM_ConvertBgraFrameToNv12);

bool writeFile(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

// Tightly packed rows of a region of a buffer's first plane (bytes per pixel `bpp`).
std::vector<std::uint8_t> packed(const std::uint8_t* data, int stride, int width, int height, int bpp)
{
    std::vector<std::uint8_t> out(std::size_t(width) * height * bpp);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + std::size_t(y) * width * bpp, data + std::size_t(y) * stride, std::size_t(width) * bpp);
    return out;
}

// Inputs and pre-rendered masks of the portrait PiP frame, for FFmpeg.
int exportInputs(const std::string& dir)
{
    const auto& c = cameras();
    const Composition comp = composition(Layout::portrait, 0);
    for (const auto& [name, image] : {std::pair{"main", c.main[0]}, {"pip", c.pip[0]}}) {
        const PixelBuffer& b = *image.buffer;
        auto y = packed(b.data(0), b.stride(0), kW, kH, 1);
        auto uv = packed(b.data(1), b.stride(1), kW, kH / 2, 1);
        y.insert(y.end(), uv.begin(), uv.end());
        if (!writeFile(dir + "/" + name + ".nv12", y.data(), y.size()))
            return 1;
    }
    // Shadow alone (window transparent, no border): s is the shadow's alpha.
    PiPWindowOverlay shadowOnly, windowOnly, borderOnly;
    PiPWindowOverlay::Key key{comp.frameSize, comp.shape, comp.window, 0, 0, kWhite, true};
    shadowOnly.update(key);
    key.opacity = 1;
    windowOnly.update(key);
    key.opacity = 0;
    key.borderWidth = kBorderWidth;
    borderOnly.update(key);
    const PixelRect r = shadowOnly.region();
    const PixelRect content = windowOnly.contentRegion();
    std::vector<std::uint8_t> shadow(std::size_t(r.width) * r.height * 4, 0), border(shadow.size(), 0);
    std::vector<std::uint8_t> mask(std::size_t(content.width) * content.height);
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = 0; x < r.width; ++x) {
            const std::size_t i = (std::size_t(y - r.y) * r.width + x) * 4;
            shadow[i + 3] = shadowOnly.shadow(y)[x];
            border[i] = border[i + 1] = border[i + 2] = 255; // straight alpha, white
            border[i + 3] = borderOnly.ring(y)[x];
        }
    for (int y = content.y; y < content.bottom(); ++y)
        for (int x = 0; x < content.width; ++x)
            mask[std::size_t(y - content.y) * content.width + x] = windowOnly.b(y)[x + content.x - r.x];
    // The part of the PiP camera frame that covers the content region.
    const RectF& d = comp.second.destination;
    const RectF& crop = comp.second.crop;
    const double kx = crop.width / d.width, ky = crop.height / d.height;
    const double top = kH - (d.y + d.height);
    const int cropX = std::max(int(std::lround(crop.x + (content.x - d.x) * kx)), 0) & ~1;
    const int cropY = std::max(int(std::lround(crop.y + (content.y - top) * ky)), 0) & ~1;
    const int cropW = std::min(int(std::lround(content.width * kx)) & ~1, kW - cropX);
    const int cropH = std::min(int(std::lround(content.height * ky)) & ~1, kH - cropY);
    if (!writeFile(dir + "/shadow.bgra", shadow.data(), shadow.size()) || !writeFile(dir + "/border.bgra", border.data(), border.size())
        || !writeFile(dir + "/mask.gray", mask.data(), mask.size()))
        return 1;
    // Our own picture of the same frame, to compare with FFmpeg's.
    CompositionRenderer renderer;
    PixelBuffer out(PixelFormat::bgra, kW, kH);
    renderer.render(comp, out);
    const auto composed = packed(out.data(0), out.stride(0), kW, kH, 4);
    writeFile(dir + "/kestrel.bgra", composed.data(), composed.size());
    std::printf("REGION_X=%d\nREGION_Y=%d\nREGION_W=%d\nREGION_H=%d\n", r.x, r.y, r.width, r.height);
    std::printf("CONTENT_X=%d\nCONTENT_Y=%d\nCONTENT_W=%d\nCONTENT_H=%d\n", content.x, content.y, content.width, content.height);
    std::printf("CROP_X=%d\nCROP_Y=%d\nCROP_W=%d\nCROP_H=%d\n", cropX, cropY, cropW, cropH);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--export") == 0)
        return exportInputs(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
