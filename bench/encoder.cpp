// The movie encoder on a fixed clip, once per x264 preset it can step to:
// CPU time and speed of each, and a movie of each for a quality comparison
// (bench/encoder-quality.sh computes SSIM against the clip).
//
//   bench_encoder CLIP.nv12 WIDTH HEIGHT OUT_DIR [--threads N] [--sliced] [--switching]
//
// CLIP.nv12 is raw NV12 (video range) at 30 fps. Each run writes
// OUT_DIR/<preset>.mp4 (H.264 High 5 Mbit/s, no audio). --switching adds a
// run that changes preset every 20 frames (switching.mp4), to show the
// stream stays one decodable stream with one set of headers.

#include "BenchSupport.h"
#include "platform/media/MovieEncoder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace kestrel;
using namespace kestrel::bench;

namespace {

struct Result {
    double cpuMsPerFrame;
    double framesPerSecond;
    bool ok;
};

Result encode(const std::string& clip, int width, int height, const std::string& out, const MovieEncoder::Settings& settings,
              bool switching)
{
    std::ifstream in(clip, std::ios::binary);
    PixelBufferPool pool(PixelFormat::nv12, width, height, 2);
    MovieEncoder encoder;
    if (!encoder.open(out, settings)) {
        std::fprintf(stderr, "%s: %s\n", out.c_str(), encoder.errorText().c_str());
        return {0, 0, false};
    }
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    long frames = 0;
    for (;; ++frames) {
        auto buffer = pool.acquire();
        bool complete = true;
        for (int plane = 0; plane < 2 && complete; ++plane) {
            const int rows = plane == 0 ? height : height / 2;
            for (int y = 0; y < rows && complete; ++y)
                complete = static_cast<bool>(in.read(reinterpret_cast<char*>(buffer->data(plane) + y * buffer->stride(plane)), width));
        }
        if (!complete)
            break;
        if (switching && frames % 20 == 0)
            encoder.setSpeed(static_cast<H264Encoder::Speed>((frames / 20) % H264Encoder::speedCount));
        if (!encoder.encodeVideo(*buffer, MediaTime{frames, 30}))
            break;
    }
    const bool ok = encoder.finish();
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    return {1000 * cpu / std::max(1L, frames), frames / wall, ok};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_encoder CLIP.nv12 WIDTH HEIGHT OUT_DIR [--threads N] [--sliced] [--switching]\n");
        return 2;
    }
    const std::string clip = argv[1];
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const std::string outDir = argv[4];
    MovieEncoder::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.withAudio = false;
    settings.videoTimescale = 90000;
    bool switching = false;
    for (int i = 5; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            settings.encoderThreads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--sliced"))
            settings.threading = H264Encoder::Threading::slices;
        else if (!std::strcmp(argv[i], "--switching"))
            switching = true;
    }
    std::printf("%dx%d, H.264 High 5 Mbit/s, %s threads (%s), CPU time per frame of the whole process\n", width, height,
                settings.threading == H264Encoder::Threading::slices ? "sliced" : "frame",
                settings.encoderThreads > 0 ? std::to_string(settings.encoderThreads).c_str() : "x264's choice");
    int failures = 0;
    for (int s = 0; s < H264Encoder::speedCount; ++s) {
        settings.speed = static_cast<H264Encoder::Speed>(s);
        const std::string name = H264Encoder::name(settings.speed);
        const auto r = encode(clip, width, height, outDir + "/" + name + ".mp4", settings, false);
        std::printf("  %-10s %6.1f ms CPU/frame %7.1f frames/s%s\n", name.c_str(), r.cpuMsPerFrame, r.framesPerSecond,
                    r.ok ? "" : "  FAILED");
        failures += !r.ok;
    }
    if (switching) {
        settings.speed = H264Encoder::Speed::veryfast;
        const auto r = encode(clip, width, height, outDir + "/switching.mp4", settings, true);
        std::printf("  %-10s %6.1f ms CPU/frame %7.1f frames/s%s\n", "switching", r.cpuMsPerFrame, r.framesPerSecond,
                    r.ok ? "" : "  FAILED");
        failures += !r.ok;
    }
    return failures ? 1 : 0;
}
