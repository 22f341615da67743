// Per-frame costs on the camera path: drawing a synthetic 1920×1080 sensor
// frame, and turning it to 1080×1920 portrait (what every video output does
// for every delivered frame). Compare the turn with FFmpeg doing the same:
//   ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -pix_fmt nv12
//          -vf transpose=clock -f null - -benchmark      (one command line)
#include "platform/camera/FrameOrientation.h"
#include "platform/camera/SyntheticScene.h"

#include <benchmark/benchmark.h>

using namespace kestrel;

static void BM_SyntheticSceneRender(benchmark::State& state)
{
    const auto kind = state.range(0) == 0 ? SyntheticScene::Kind::bars : SyntheticScene::Kind::face;
    PixelBuffer buffer(PixelFormat::nv12, 1920, 1080);
    SyntheticScene::Parameters parameters;
    for (auto _ : state) {
        parameters.timeSeconds += 1.0 / 30;
        ++parameters.frameNumber;
        SyntheticScene::render(kind, parameters, buffer);
        benchmark::DoNotOptimize(buffer.data(0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyntheticSceneRender)->Arg(0)->Arg(1)->ArgName("face");

static void BM_TurnToPortraitNV12(benchmark::State& state)
{
    auto sensor = std::make_shared<PixelBuffer>(PixelFormat::nv12, 1920, 1080);
    SyntheticScene::render(SyntheticScene::Kind::bars, {}, *sensor);
    std::unique_ptr<PixelBufferPool> pool;
    const VideoFrame frame{sensor, {}, 90}; // a phone-style sideways sensor
    for (auto _ : state) {
        auto portrait = frameorientation::apply(frame, VideoOrientation::portrait, state.range(0) != 0, pool);
        benchmark::DoNotOptimize(portrait.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TurnToPortraitNV12)->Arg(0)->Arg(1)->ArgName("mirrored");

BENCHMARK_MAIN();
