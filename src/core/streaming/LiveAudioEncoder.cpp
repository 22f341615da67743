/*
 * Turns float audio chunks into timed AAC packets with FFmpeg. A chunk is resampled to the
 * encoder's format and appended to a sample fifo, from which encodeQueued cuts encoder-sized
 * frames while receivePackets collects what the encoder has ready, so one encode call may yield no
 * packet or several. Two clocks run side by side: an input clock that predicts when the next chunk
 * is due, and an output sample count that stamps the frames. flush must come last, since it drains
 * the encoder.
 */
#include "core/streaming/LiveAudioEncoder.h"
#include "platform/media/FfmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kestrel {

struct LiveAudioEncoder::Codec {
    AVCodecContext* context = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int inputRate = 0;
    int inputChannels = 0;
    bool anchored = false;
    std::int64_t nextPts = 0; // of the fifo's first sample, in output samples
    std::int64_t lastFramePts = INT64_MIN;
    // The input clock: the host time of the anchoring chunk and the input
    // samples taken since, which give the time the next chunk should have.
    std::uint64_t anchorNs = 0;
    std::int64_t inputSinceAnchor = 0;
    std::int64_t reanchors = 0;
    ~Codec()
    {
        // The FFmpeg free calls accept null pointers, so a half-built Codec can be destroyed too.
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo)
            av_audio_fifo_free(fifo);
        swr_free(&resampler);
        avcodec_free_context(&context);
    }
};

LiveAudioEncoder::LiveAudioEncoder(const AudioEncoderSettings& settings) : codec_(std::make_unique<Codec>())
{
    quietFfmpegLog();
    if (settings.sampleRate < 8000 || settings.bitrateBps <= 0 || settings.channels < 1 || settings.channels > 2)
        throw std::invalid_argument("Invalid live audio settings");
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder)
        throw std::runtime_error("No AAC encoder available");
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    // Handed to codec_ at once: when a later step of the constructor throws, the member's
    // destructor still frees the context.
    codec_->context = c;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = static_cast<int>(settings.sampleRate);
    av_channel_layout_default(&c->ch_layout, settings.channels);
    c->bit_rate = settings.bitrateBps;
    // One tick is one output sample, so frame and packet times are plain sample counts.
    c->time_base = AVRational{1, c->sample_rate};
    // Puts the codec configuration into extradata, where audioSpecificConfig_ is copied from,
    // instead of into the stream.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int rc = avcodec_open2(c, encoder, nullptr); rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        throw std::runtime_error(std::string("Cannot open the AAC encoder: ") + text);
    }
    if (c->extradata && c->extradata_size > 0)
        audioSpecificConfig_.assign(c->extradata, c->extradata + c->extradata_size);
    codec_->fifo = av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, c->frame_size * 4);
    codec_->frame = av_frame_alloc();
    codec_->packet = av_packet_alloc();
    if (!codec_->fifo || !codec_->frame || !codec_->packet)
        throw std::bad_alloc();
}

LiveAudioEncoder::~LiveAudioEncoder() = default;

std::vector<EncodedAudioPacket> LiveAudioEncoder::encode(const AudioPacket& packet)
{
    const AudioChunk* chunk = packet.buffer.get();
    // An empty chunk returns before the clock is touched, so it can neither anchor nor shift it.
    if (!chunk || chunk->channels < 1 || chunk->sampleRate < 1 || chunk->frameCount() < 1)
        return {};
    Codec& k = *codec_;
    AVCodecContext* c = k.context;

    if (!k.resampler || chunk->sampleRate != k.inputRate || chunk->channels != k.inputChannels) {
        swr_free(&k.resampler);
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, chunk->channels);
        if (swr_alloc_set_opts2(&k.resampler, &c->ch_layout, c->sample_fmt, c->sample_rate, &inLayout,
                                AV_SAMPLE_FMT_FLT, chunk->sampleRate, 0, nullptr) < 0
            || swr_init(k.resampler) < 0) {
            // Leaves the pointer null, so the next chunk tries to build the resampler again.
            swr_free(&k.resampler);
            return {};
        }
        k.inputRate = chunk->sampleRate;
        k.inputChannels = chunk->channels;
    }
    const auto whenNs = static_cast<std::int64_t>(packet.whenHostTimeNs);
    if (!k.anchored) {
        // Host nanoseconds become output samples: at 44100 Hz a chunk at 2 s starts at 88200.
        k.nextPts = av_rescale(whenNs, c->sample_rate, 1000000000);
        k.anchored = true;
        k.anchorNs = packet.whenHostTimeNs;
        k.inputSinceAnchor = 0;
    } else {
        // For example, 48000 input samples at 48 kHz since the anchor put the next chunk exactly 1
        // s after it. The tolerance is one AAC frame, about 23.2 ms for 1024 samples at 44100 Hz,
        // so smaller jitter leaves the clock alone.
        const std::int64_t expectedNs =
            static_cast<std::int64_t>(k.anchorNs) + av_rescale(k.inputSinceAnchor, 1000000000, k.inputRate);
        const std::int64_t toleranceNs = av_rescale(c->frame_size, 1000000000, c->sample_rate);
        if (std::llabs(whenNs - expectedNs) > toleranceNs) {
            // What the fifo still holds comes just before this chunk.
            std::int64_t pts = av_rescale(whenNs, c->sample_rate, 1000000000) - av_audio_fifo_size(k.fifo);
            // Going back by the fifo's content could overlap frames already sent. With 500 samples
            // queued and a chunk at 88200, pts is 87700; if the last frame began at 87000, the
            // bound of 88024 wins.
            if (k.lastFramePts != INT64_MIN)
                pts = std::max(pts, k.lastFramePts + c->frame_size);
            k.nextPts = pts;
            k.anchorNs = packet.whenHostTimeNs;
            k.inputSinceAnchor = 0;
            ++k.reanchors;
        }
    }
    // Counted in input samples, so the resampler's buffering and rounding cannot make the
    // prediction drift.
    k.inputSinceAnchor += chunk->frameCount();

    const int inFrames = chunk->frameCount();
    // An upper bound that includes samples the resampler still buffers; swr_convert returns the
    // number really written.
    const int outCapacity = swr_get_out_samples(k.resampler, inFrames);
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(c->ch_layout.nb_channels),
                                           std::vector<float>(static_cast<std::size_t>(std::max(outCapacity, 1))));
    std::vector<std::uint8_t*> outPointers;
    for (auto& p : planes)
        outPointers.push_back(reinterpret_cast<std::uint8_t*>(p.data()));
    const auto* in = reinterpret_cast<const std::uint8_t*>(chunk->samples.data());
    const int converted = swr_convert(k.resampler, outPointers.data(), outCapacity, &in, inFrames);
    if (converted > 0)
        av_audio_fifo_write(k.fifo, reinterpret_cast<void**>(outPointers.data()), converted);

    return encodeQueued(false);
}

std::vector<EncodedAudioPacket> LiveAudioEncoder::flush()
{
    auto out = encodeQueued(true);
    Codec& k = *codec_;
    if (avcodec_send_frame(k.context, nullptr) >= 0)
        receivePackets(out);
    return out;
}

std::vector<EncodedAudioPacket> LiveAudioEncoder::encodeQueued(bool padLast)
{
    Codec& k = *codec_;
    AVCodecContext* c = k.context;
    std::vector<EncodedAudioPacket> out;
    while (av_audio_fifo_size(k.fifo) >= c->frame_size || (padLast && av_audio_fifo_size(k.fifo) > 0)) {
        AVFrame* f = k.frame;
        // Drops the reference to the previous buffer, which the encoder may still hold, and clears
        // the fields, so they are set again for each frame.
        av_frame_unref(f);
        f->nb_samples = c->frame_size;
        f->format = c->sample_fmt;
        f->sample_rate = c->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0)
            break;
        // The last frame of a flush is completed with silence.
        av_samples_set_silence(f->data, 0, c->frame_size, c->ch_layout.nb_channels, c->sample_fmt);
        av_audio_fifo_read(k.fifo, reinterpret_cast<void**>(f->data), c->frame_size);
        f->pts = k.nextPts;
        k.lastFramePts = k.nextPts;
        // Advances by a whole frame even when the last one is padded. With 1500 samples queued and
        // 1024 per frame, encode sends one frame and keeps 476; flush sends those 476 followed by
        // 548 samples of silence.
        k.nextPts += c->frame_size;
        if (avcodec_send_frame(c, f) < 0)
            break;
        receivePackets(out);
    }
    return out;
}

void LiveAudioEncoder::receivePackets(std::vector<EncodedAudioPacket>& out)
{
    Codec& k = *codec_;
    // Ends when the encoder wants more input, is fully drained or fails.
    while (avcodec_receive_packet(k.context, k.packet) == 0) {
        EncodedAudioPacket p;
        p.data.assign(k.packet->data, k.packet->data + k.packet->size);
        // Each time is rounded from its own sample count, so errors do not add up: 1024 and 2048
        // at 44100 Hz give 23 and 46 ms.
        p.ptsMs = av_rescale(k.packet->pts, 1000, k.context->sample_rate);
        out.push_back(std::move(p));
        av_packet_unref(k.packet);
    }
}

int LiveAudioEncoder::frameSize() const { return codec_->context->frame_size; }
int LiveAudioEncoder::sampleRate() const { return codec_->context->sample_rate; }
std::int64_t LiveAudioEncoder::reanchorCount() const { return codec_->reanchors; }

} // namespace kestrel
