// Live ingest costs on this machine:
//  - BM_LiveVideoEncode: the H.264 live encoder on 1080 × 1920 NV12 at the
//    camera store's 6.8 Mbit/s (the same work as
//    `ffmpeg -f lavfi -i testsrc2=size=1080x1920:rate=30 -pix_fmt nv12 -c:v libx264
//     -preset veryfast -tune zerolatency -profile:v main -bf 0 -g 60 -b:v 6800k -f null -`).
//  - BM_LiveAudioEncode: AAC 128 kbit/s 44.1 kHz mono from 10 ms 48 kHz chunks.
//  - BM_LiveFrameHandOff: what a composed frame costs the engine's thread while
//    publishing (state read, pool buffer, queue hop), with a no-op renderer and a
//    client that discards everything.
#include "core/streaming/LiveAudioEncoder.h"
#include "core/streaming/LiveStreamer.h"
#include "core/streaming/LiveVideoEncoder.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kestrel;

namespace {

class NullConnection : public RtmpPublishingConnection {
public:
    RtmpResponse connect(const std::string&, std::stop_token) override
    {
        return {RtmpStatus{"NetConnection.Connect.Success", "status", ""}};
    }
    void close() override {}
    void setStatusHandler(RtmpStatusHandler) override {}
    bool isConnected() const override { return true; }
};

class NullStream : public RtmpPublishingStream {
public:
    RtmpResponse publish(const std::string&, RtmpPublishType, std::stop_token) override
    {
        return {RtmpStatus{"NetStream.Publish.Start", "status", ""}};
    }
    void close() override {}
    void setStatusHandler(RtmpStatusHandler) override {}
    std::uint16_t currentFps() const override { return 0; }
    void setVideoSettings(const VideoEncoderSettings&) override {}
    void setAudioSettings(const AudioEncoderSettings&) override {}
    void appendVideo(const VideoSample&) override {}
    void appendAudio(const AudioPacket&) override {}
    void sendDataMessage(const std::string&, const std::vector<DataMessageArgument>&, bool) override {}
};

VideoSample frame(int index, const PixelBufferRef& buffer)
{
    // A moving gradient so the encoder has real work.
    for (int y = 0; y < buffer->height(); ++y) {
        std::uint8_t* row = buffer->data(0) + static_cast<std::size_t>(y) * buffer->stride(0);
        for (int x = 0; x < buffer->width(); ++x)
            row[x] = static_cast<std::uint8_t>(x + y + index * 3);
    }
    VideoSample s;
    s.buffer = buffer;
    s.presentationTime = {index, 30};
    s.decodeTime = s.presentationTime;
    return s;
}

} // namespace

static void BM_LiveVideoEncode(benchmark::State& state)
{
    VideoEncoderSettings settings;
    settings.width = 1080;
    settings.height = 1920;
    settings.bitrateBps = 6800000;
    LiveVideoEncoder encoder(settings);
    std::vector<PixelBufferRef> buffers;
    for (int i = 0; i < 8; ++i) {
        buffers.push_back(std::make_shared<PixelBuffer>(PixelFormat::nv12, 1080, 1920));
        std::fill_n(buffers.back()->data(1), buffers.back()->stride(1) * buffers.back()->planeHeight(1), 128);
    }
    std::vector<VideoSample> samples;
    for (int i = 0; i < 8; ++i)
        samples.push_back(frame(i, buffers[i]));
    int index = 0;
    for (auto _ : state) {
        VideoSample s = samples[index % 8];
        s.presentationTime = {index, 30};
        benchmark::DoNotOptimize(encoder.encode(s));
        ++index;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveVideoEncode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

static void BM_LiveAudioEncode(benchmark::State& state)
{
    LiveAudioEncoder encoder(AudioEncoderSettings{});
    auto chunk = std::make_shared<AudioChunk>();
    for (int n = 0; n < 480; ++n)
        chunk->samples.push_back(0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * n / 48000.0)));
    std::uint64_t when = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode({chunk, when}));
        when += 10'000'000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveAudioEncode)->Unit(benchmark::kMicrosecond);

static void BM_LiveFrameHandOff(benchmark::State& state)
{
    auto streamer = LiveStreamer::create(std::make_shared<NullConnection>(), std::make_shared<NullStream>());
    streamer->configure(1080, 1920, 6800000);
    streamer->start("rtmp://127.0.0.1/live2", "bench");
    const LiveStreamer::FrameRenderer render = [](PixelBuffer&) { return true; };
    std::int64_t index = 0;
    for (auto _ : state)
        streamer->appendComposedFrame(render, MediaTime{index++, 30});
    streamer->stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveFrameHandOff)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
