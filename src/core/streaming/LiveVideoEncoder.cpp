#include "core/streaming/LiveVideoEncoder.h"
#include "platform/media/FfmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>

namespace kestrel {

struct LiveVideoEncoder::Codec {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Codec()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

LiveVideoEncoder::LiveVideoEncoder(const VideoEncoderSettings& settings)
    : codec_(std::make_unique<Codec>())
    , width_(settings.width)
    , height_(settings.height)
{
    quietFfmpegLog();
    const int frameRate = settings.frameRate;
    if (settings.codec() != VideoCodec::h264)
        throw std::runtime_error("Only H.264 is supported for live video");
    if (settings.width < 2 || settings.height < 2 || settings.bitrateBps <= 0 || frameRate < 1)
        throw std::invalid_argument("Invalid live video settings");
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        throw std::runtime_error("No H.264 encoder (libx264) available");

    AVCodecContext* c = avcodec_alloc_context3(encoder);
    codec_->context = c;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_NV12;
    c->time_base = AVRational{1, 1000};
    c->framerate = AVRational{frameRate, 1};
    c->bit_rate = settings.bitrateBps;
    c->rc_max_rate = settings.bitrateBps;
    c->rc_buffer_size = static_cast<int>(settings.bitrateBps); // one second of VBV
    keyIntervalMs_ = std::max<std::int64_t>(1, std::llround(settings.maxKeyFrameIntervalSeconds * 1000));
    frameDurationMs_ = std::max(1, 1000 / frameRate);
    c->gop_size = std::max(1, static_cast<int>(std::lround(settings.maxKeyFrameIntervalSeconds * frameRate)));
    c->max_b_frames = settings.allowFrameReordering ? 2 : 0;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->profile = FF_PROFILE_H264_MAIN;
    av_opt_set(c->priv_data, "profile", "main", 0);
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    // Zero latency: no lookahead, no frame delay, and sliced threads, so a
    // frame is out as soon as it is encoded and the cores share each frame.
    if (settings.lowLatency)
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // Key frames exactly on the interval, never more rarely (no scene-cut
    // extension). Constant bit rate: x264 pads to the target and signals the
    // HRD in the stream, with one second of buffer.
    std::string params = "scenecut=0:open-gop=0";
    if (settings.constantBitRate) {
        params += ":nal-hrd=cbr";
        c->rc_min_rate = settings.bitrateBps;
    }
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);

    if (const int rc = avcodec_open2(c, encoder, nullptr); rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        throw std::runtime_error(std::string("Cannot open the H.264 encoder: ") + text);
    }
    if (c->extradata && c->extradata_size > 0)
        parameterSets_.assign(c->extradata, c->extradata + c->extradata_size);
    codec_->frame = av_frame_alloc();
    codec_->packet = av_packet_alloc();
    if (!codec_->frame || !codec_->packet)
        throw std::bad_alloc();
}

LiveVideoEncoder::~LiveVideoEncoder() = default;

std::vector<EncodedVideoPacket> LiveVideoEncoder::encode(const VideoSample& sample)
{
    const PixelBuffer* buffer = sample.buffer.get();
    if (!buffer || buffer->format() != PixelFormat::nv12 || buffer->width() != width_ || buffer->height() != height_
        || !sample.presentationTime.isValid())
        return {};
    const std::int64_t ptsMs = sample.presentationTime.convertScale(1000).value;
    if (ptsMs <= lastPtsMs_)
        return {};

    AVFrame* f = codec_->frame;
    av_frame_unref(f);
    f->format = AV_PIX_FMT_NV12;
    f->width = width_;
    f->height = height_;
    // The encoder copies a frame without buffer references before keeping it.
    for (int p = 0; p < 2; ++p) {
        f->data[p] = const_cast<std::uint8_t*>(buffer->data(p));
        f->linesize[p] = buffer->stride(p);
    }
    f->pts = ptsMs;
    // A key frame once the next frame could land beyond the interval, judging
    // the next frame's distance by twice the longest recent gap (at least the
    // nominal one): under load the gaps grow and vary, and key frames come
    // earlier.
    if (lastPtsMs_ != INT64_MIN) {
        recentGapsMs_[gapIndex_] = ptsMs - lastPtsMs_;
        gapIndex_ = (gapIndex_ + 1) % static_cast<int>(std::size(recentGapsMs_));
    }
    std::int64_t nextGapMs = frameDurationMs_;
    for (const std::int64_t gap : recentGapsMs_)
        nextGapMs = std::max(nextGapMs, gap);
    nextGapMs = std::min(2 * nextGapMs, keyIntervalMs_ / 2);
    const bool keyDue = keyFrameRequested_ || lastKeyPtsMs_ == INT64_MIN || ptsMs - lastKeyPtsMs_ + nextGapMs > keyIntervalMs_;
    keyFrameRequested_ = false;
    f->pict_type = keyDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    lastPtsMs_ = ptsMs;
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    const int rc = avcodec_send_frame(codec_->context, f);
    for (auto*& d : f->data)
        d = nullptr;
    if (rc < 0)
        return {};
    return drain();
}

std::vector<EncodedVideoPacket> LiveVideoEncoder::flush()
{
    avcodec_send_frame(codec_->context, nullptr);
    return drain();
}

std::vector<EncodedVideoPacket> LiveVideoEncoder::drain()
{
    std::vector<EncodedVideoPacket> out;
    while (avcodec_receive_packet(codec_->context, codec_->packet) == 0) {
        EncodedVideoPacket p;
        p.data.assign(codec_->packet->data, codec_->packet->data + codec_->packet->size);
        p.ptsMs = codec_->packet->pts;
        p.dtsMs = codec_->packet->dts;
        p.keyFrame = (codec_->packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (p.keyFrame)
            lastKeyPtsMs_ = p.ptsMs;
        out.push_back(std::move(p));
        av_packet_unref(codec_->packet);
    }
    return out;
}

} // namespace kestrel
