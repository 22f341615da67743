/*
 * Synthesises a short clip in memory and encodes it: pictures are drawn straight into one reused
 * YUV frame and audio blocks are computed as a sine. Video is encoded completely before audio
 * starts, and both go through the same send-and-receive helper, which turns codec output into
 * packets that own their bytes. A null frame at the end of each track flushes its codec, and the
 * two packet lists are then merged by decode time. Failures come back as the string alternative of
 * the result.
 */
#include "core/streaming/TestPatternEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrel {
namespace {

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

std::string averror(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

// Sends `frame` (nullptr: flush) and collects what comes out.
int drain(AVCodecContext* codec, AVFrame* frame, bool isVideo, std::vector<EncodedPacket>& out)
{
    int result = avcodec_send_frame(codec, frame);
    if (result < 0)
        return result;
    PacketPtr packet(av_packet_alloc());
    for (;;) {
        result = avcodec_receive_packet(codec, packet.get());
        // EAGAIN means the codec wants more input before it can give another packet, and EOF that
        // a flush has emptied it; both end this round normally.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return 0;
        if (result < 0)
            return result;
        EncodedPacket encoded;
        encoded.isVideo = isVideo;
        // The bytes are copied because av_packet_unref below releases the packet's buffer.
        encoded.data.assign(packet->data, packet->data + packet->size);
        // The time base has the form 1/n here, so the timescale is its denominator: 1/30 gives 30
        // ticks a second and 1/44100 gives 44100. The max keeps a numerator of 0 from dividing by
        // zero.
        const auto timescale = static_cast<std::int32_t>(codec->time_base.den / std::max(1, codec->time_base.num));
        encoded.pts = MediaTime{packet->pts, timescale};
        encoded.dts = MediaTime{packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts, timescale};
        encoded.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(encoded));
        av_packet_unref(packet.get());
    }
}

} // namespace

std::variant<EncodedTestPattern, std::string> encodeTestPattern(const TestPatternSettings& s)
{
    // Odd sizes are refused because 4:2:0 chroma planes are exactly half as wide and half as high
    // as the luma plane.
    if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2 || s.framesPerSecond <= 0 || s.seconds <= 0)
        return std::string("invalid test pattern settings");
    EncodedTestPattern result;

    // Video.
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        return std::string("libx264 is not available");
    CodecPtr video(avcodec_alloc_context3(h264));
    video->width = s.width;
    video->height = s.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = AVRational{1, s.framesPerSecond};
    video->framerate = AVRational{s.framesPerSecond, 1};
    video->bit_rate = s.videoBitrateBps;
    video->gop_size = s.keyframeIntervalFrames;
    video->max_b_frames = 0;
    video->thread_count = 2;
    av_opt_set(video->priv_data, "preset", "veryfast", 0);
    av_opt_set(video->priv_data, "tune", "zerolatency", 0);
    av_opt_set(video->priv_data, "profile", "main", 0);
    if (int r = avcodec_open2(video.get(), h264, nullptr); r < 0)
        return "cannot open libx264: " + averror(r);

    std::vector<EncodedPacket> videoPackets;
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = s.width;
    frame->height = s.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return std::string("out of memory");
    const int frames = static_cast<int>(std::lround(s.seconds * s.framesPerSecond));
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the buffer of the previous picture, so the
        // frame needs one of its own before its pixels change.
        av_frame_make_writable(frame.get());
        // Diagonal bars sliding right, with a bright block that moves down.
        for (int y = 0; y < s.height; ++y) {
            std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
            // Bands are 16 samples wide and their phase advances by 4 with each frame, so the luma
            // pattern repeats every 8 frames.
            for (int x = 0; x < s.width; ++x)
                row[x] = static_cast<std::uint8_t>(((x + y + i * 4) / 16 % 2) ? 200 : 60);
        }
        // With a height of 360 the block's top moves 6 lines a frame and wraps at 328: frame 55
        // gives 330 % 328 = 2.
        const int blockY = (i * 6) % std::max(1, s.height - 32);
        for (int y = blockY; y < blockY + 32 && y < s.height; ++y)
            std::fill_n(frame->data[0] + y * frame->linesize[0] + s.width / 2 - 16, 32, std::uint8_t(235));
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < s.height / 2; ++y)
                std::fill_n(frame->data[plane] + y * frame->linesize[plane], s.width / 2,
                            static_cast<std::uint8_t>(plane == 1 ? 128 + (i % 64) : 192 - (i % 64)));
        frame->pts = i;
        if (int r = drain(video.get(), frame.get(), true, videoPackets); r < 0)
            return "video encoding failed: " + averror(r);
    }
    if (int r = drain(video.get(), nullptr, true, videoPackets); r < 0)
        return "video encoding failed: " + averror(r);

    // Audio.
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        return std::string("the AAC encoder is not available");
    CodecPtr audio(avcodec_alloc_context3(aac));
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = s.sampleRate;
    av_channel_layout_default(&audio->ch_layout, s.channels);
    audio->bit_rate = s.audioBitrateBps;
    audio->time_base = AVRational{1, s.sampleRate};
    audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2(audio.get(), aac, nullptr); r < 0)
        return "cannot open the AAC encoder: " + averror(r);
    if (audio->extradata && audio->extradata_size > 0)
        result.audioSpecificConfig.assign(audio->extradata, audio->extradata + audio->extradata_size);

    std::vector<EncodedPacket> audioPackets;
    FramePtr samples(av_frame_alloc());
    samples->format = AV_SAMPLE_FMT_FLTP;
    // frame_size is set by avcodec_open2, so this frame can only be sized after the encoder is
    // open.
    samples->nb_samples = audio->frame_size;
    av_channel_layout_copy(&samples->ch_layout, &audio->ch_layout);
    samples->sample_rate = s.sampleRate;
    if (av_frame_get_buffer(samples.get(), 0) < 0)
        return std::string("out of memory");
    const std::int64_t totalSamples = std::llround(s.seconds * s.sampleRate);
    // Each frame is filled whole, so the tone may run past the requested end: 441000 samples with
    // 1024 in a frame take 431 frames, or 441344 samples.
    for (std::int64_t start = 0; start < totalSamples; start += audio->frame_size) {
        av_frame_make_writable(samples.get());
        for (int ch = 0; ch < s.channels; ++ch) {
            auto* data = reinterpret_cast<float*>(samples->data[ch]);
            // The phase comes from the absolute sample index, so the wave runs on without a jump
            // from one frame to the next.
            for (int n = 0; n < audio->frame_size; ++n)
                data[n] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(start + n) / s.sampleRate));
        }
        samples->pts = start;
        if (int r = drain(audio.get(), samples.get(), false, audioPackets); r < 0)
            return "audio encoding failed: " + averror(r);
    }
    if (int r = drain(audio.get(), nullptr, false, audioPackets); r < 0)
        return "audio encoding failed: " + averror(r);

    result.videoFrames = static_cast<int>(videoPackets.size());
    result.audioFrames = static_cast<int>(audioPackets.size());
    result.packets.reserve(videoPackets.size() + audioPackets.size());
    // Both inputs must already be in dts order. On equal times the video packet comes first, since
    // std::merge prefers its first range, and the move iterators hand over the payloads without
    // copying them.
    std::merge(std::make_move_iterator(videoPackets.begin()), std::make_move_iterator(videoPackets.end()),
               std::make_move_iterator(audioPackets.begin()), std::make_move_iterator(audioPackets.end()),
               std::back_inserter(result.packets),
               [](const EncodedPacket& a, const EncodedPacket& b) { return a.dts < b.dts; });
    return result;
}

} // namespace kestrel
