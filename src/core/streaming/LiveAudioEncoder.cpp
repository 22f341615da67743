#include "core/streaming/LiveAudioEncoder.h"
#include "platform/media/FfmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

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
    std::int64_t nextPts = 0; // in output samples
    ~Codec()
    {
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
    codec_->context = c;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = static_cast<int>(settings.sampleRate);
    av_channel_layout_default(&c->ch_layout, settings.channels);
    c->bit_rate = settings.bitrateBps;
    c->time_base = AVRational{1, c->sample_rate};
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
            swr_free(&k.resampler);
            return {};
        }
        k.inputRate = chunk->sampleRate;
        k.inputChannels = chunk->channels;
    }
    if (!k.anchored) {
        k.nextPts = av_rescale(static_cast<std::int64_t>(packet.whenHostTimeNs), c->sample_rate, 1000000000);
        k.anchored = true;
    }

    const int inFrames = chunk->frameCount();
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

    std::vector<EncodedAudioPacket> out;
    while (av_audio_fifo_size(k.fifo) >= c->frame_size) {
        AVFrame* f = k.frame;
        av_frame_unref(f);
        f->nb_samples = c->frame_size;
        f->format = c->sample_fmt;
        f->sample_rate = c->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0)
            break;
        av_audio_fifo_read(k.fifo, reinterpret_cast<void**>(f->data), c->frame_size);
        f->pts = k.nextPts;
        k.nextPts += c->frame_size;
        if (avcodec_send_frame(c, f) < 0)
            break;
        while (avcodec_receive_packet(c, k.packet) == 0) {
            EncodedAudioPacket p;
            p.data.assign(k.packet->data, k.packet->data + k.packet->size);
            p.ptsMs = av_rescale(k.packet->pts, 1000, c->sample_rate);
            out.push_back(std::move(p));
            av_packet_unref(k.packet);
        }
    }
    return out;
}

} // namespace kestrel
