#include "platform/media/H264Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <x264.h>
}

#include "platform/Log.h"

namespace kestrel {

namespace {

// x264 reports through a printf-style callback; only errors reach our log.
void logFromX264(void*, int level, const char* format, va_list args)
{
    if (level > X264_LOG_ERROR)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    log::error(log::Category::media, "x264: %{public}s", line);
}

// The analysis part of a preset: the settings x264 accepts between frames.
// Whatever else the preset changes (CABAC, B-frames, look-ahead, weighted
// prediction, adaptive quantisation) is fixed by the stream's headers or by
// the encoder's buffers, and stays as opened.
void applyAnalysisOf(H264Encoder::Speed speed, x264_param_t& target)
{
    x264_param_t preset;
    x264_param_default_preset(&preset, H264Encoder::name(speed), nullptr);
    target.i_frame_reference = preset.i_frame_reference;
    target.b_deblocking_filter = preset.b_deblocking_filter;
    target.analyse.intra = preset.analyse.intra;
    target.analyse.inter = preset.analyse.inter;
    target.analyse.i_direct_mv_pred = preset.analyse.i_direct_mv_pred;
    target.analyse.i_me_method = preset.analyse.i_me_method;
    target.analyse.i_me_range = preset.analyse.i_me_range;
    // Sub-pixel refinement 0 (ultrafast) cannot be left again once reached.
    target.analyse.i_subpel_refine = std::max(1, preset.analyse.i_subpel_refine);
    target.analyse.i_trellis = preset.analyse.i_trellis;
    target.analyse.b_mixed_references = preset.analyse.b_mixed_references;
    target.analyse.b_transform_8x8 = preset.analyse.b_transform_8x8;
    target.analyse.b_fast_pskip = preset.analyse.b_fast_pskip;
    target.analyse.b_dct_decimate = preset.analyse.b_dct_decimate;
    target.analyse.b_chroma_me = preset.analyse.b_chroma_me;
}

} // namespace

const char* H264Encoder::name(Speed speed)
{
    switch (speed) {
    case Speed::veryfast: return "veryfast";
    case Speed::superfast: return "superfast";
    case Speed::ultrafast: return "ultrafast";
    }
    return "veryfast";
}

// ---------------------------------------------------------------------------

KeyFrameClock::KeyFrameClock(std::int64_t maxInterval)
    : maxInterval_(std::max<std::int64_t>(1, maxInterval))
{
}

bool KeyFrameClock::needsKeyFrame(std::int64_t pts)
{
    if (havePts_ && pts > lastPts_) {
        intervals_[next_] = {pts, pts - lastPts_};
        next_ = (next_ + 1) % kHistory;
        intervalCount_ = std::min(intervalCount_ + 1, kHistory);
    }
    lastPts_ = pts;
    havePts_ = true;
    if (!haveKey_) {
        keyFrameAt(pts); // the first frame is a key frame anyway
        return false;
    }
    // The next frame is expected no later than the longest recent interval
    // (at most a quarter of the limit: a long stall says nothing about the next frame).
    std::int64_t expected = 0;
    for (int i = 0; i < intervalCount_; ++i)
        if (intervals_[i].end > pts - maxInterval_)
            expected = std::max(expected, intervals_[i].length);
    expected = std::min(expected, maxInterval_ / 4);
    if (pts - lastKey_ + expected > maxInterval_) {
        keyFrameAt(pts);
        return true;
    }
    return false;
}

void KeyFrameClock::keyFrameAt(std::int64_t pts)
{
    if (!haveKey_ || pts > lastKey_)
        lastKey_ = pts;
    haveKey_ = true;
}

// ---------------------------------------------------------------------------

struct H264Encoder::Impl {
    Settings settings;
    x264_param_t param{};
    x264_t* encoder = nullptr;
    std::vector<std::uint8_t> headers;
    std::vector<std::uint8_t> sei; // x264's own SEI, sent in front of the first packet
    std::vector<std::uint8_t> scratch;
    Speed speed = Speed::veryfast;
    KeyFrameClock keyFrames{1};
    long keyFramesForced = 0;
    std::string error;

    ~Impl()
    {
        if (encoder)
            x264_encoder_close(encoder);
    }

    bool fail(std::string what)
    {
        if (error.empty())
            error = std::move(what);
        return false;
    }

    bool deliver(const x264_nal_t* nals, int nalCount, int bytes, const x264_picture_t& out, const PacketSink& sink)
    {
        if (bytes <= 0 || nalCount <= 0)
            return true;
        if (out.b_keyframe)
            keyFrames.keyFrameAt(out.i_pts);
        // The NAL units of one picture lie back to back in x264's buffer.
        const std::uint8_t* data = nals[0].p_payload;
        int size = bytes;
        if (!sei.empty()) {
            scratch.assign(sei.begin(), sei.end());
            scratch.insert(scratch.end(), data, data + size);
            sei.clear();
            data = scratch.data();
            size = static_cast<int>(scratch.size());
        }
        return sink(Packet{data, size, out.i_pts, out.i_dts, out.b_keyframe != 0}) || fail("the packet could not be written");
    }
};

H264Encoder::H264Encoder()
    : impl_(std::make_unique<Impl>())
{
}

H264Encoder::~H264Encoder() = default;

bool H264Encoder::open(const Settings& settings)
{
    impl_ = std::make_unique<Impl>();
    auto& d = *impl_;
    d.settings = settings;
    x264_param_t& p = d.param;
    // Opened as veryfast whatever speed is asked, then set to that speed:
    // the stream's fixed settings (the 8x8 transform that makes it High
    // profile among them) are veryfast's, and every speed is reachable from them.
    if (x264_param_default_preset(&p, name(Speed::veryfast), nullptr) < 0)
        return d.fail("x264 does not know its presets");
    p.pf_log = logFromX264;
    p.i_log_level = X264_LOG_ERROR;
    p.i_csp = X264_CSP_NV12;
    p.i_width = settings.width;
    p.i_height = settings.height;
    p.i_threads = settings.threads > 0 ? settings.threads : X264_THREADS_AUTO;
    p.b_sliced_threads = settings.threading == Threading::slices ? 1 : 0;
    p.i_fps_num = static_cast<std::uint32_t>(std::max(1, settings.frameRateHint));
    p.i_fps_den = 1;
    p.b_vfr_input = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = static_cast<std::uint32_t>(settings.timescale);
    // Key frames come from the clock; x264's frame count is only a backstop
    // far beyond it, so the two do not place key frames close together.
    p.i_keyint_max = std::max(1, static_cast<int>(std::lround(settings.frameRateHint * settings.maxKeyFrameIntervalSeconds * 3)));
    if (settings.lookaheadFrames >= 0)
        p.rc.i_lookahead = settings.lookaheadFrames;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = settings.bitrateBps / 1000;
    p.rc.i_vbv_max_bitrate = settings.maxBitrateBps / 1000;
    p.rc.i_vbv_buffer_size = settings.bufferBits / 1000;
    p.vui.b_fullrange = settings.fullRange ? 1 : 0;
    p.vui.i_colorprim = 1; // BT.709
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;
    p.b_repeat_headers = 0; // the container carries them
    p.b_annexb = 1;
    if (x264_param_apply_profile(&p, "high") < 0)
        return d.fail("x264 refuses the High profile");

    d.encoder = x264_encoder_open(&p);
    if (!d.encoder)
        return d.fail("x264 refused the settings");
    x264_encoder_parameters(d.encoder, &p);
    if (!setSpeed(settings.speed))
        return d.fail(std::string("x264 refused the preset ") + name(settings.speed));
    d.keyFrames = KeyFrameClock(static_cast<std::int64_t>(std::floor(settings.maxKeyFrameIntervalSeconds * settings.timescale)));

    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    if (x264_encoder_headers(d.encoder, &nals, &nalCount) < 0)
        return d.fail("x264 gave no stream headers");
    for (int i = 0; i < nalCount; ++i) {
        auto& target = nals[i].i_type == NAL_SEI ? d.sei : d.headers;
        target.insert(target.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
    return true;
}

const std::vector<std::uint8_t>& H264Encoder::headers() const { return impl_->headers; }

bool H264Encoder::encode(const PixelBuffer& nv12, std::int64_t pts, const PacketSink& sink)
{
    auto& d = *impl_;
    if (!d.encoder || !d.error.empty())
        return false;
    if (nv12.format() != PixelFormat::nv12 || nv12.width() != d.settings.width || nv12.height() != d.settings.height)
        return d.fail("the frame does not match the encoder's format");
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    for (int plane = 0; plane < 2; ++plane) {
        in.img.plane[plane] = const_cast<std::uint8_t*>(nv12.data(plane));
        in.img.i_stride[plane] = nv12.stride(plane);
    }
    in.i_pts = pts;
    if (d.keyFrames.needsKeyFrame(pts)) {
        in.i_type = X264_TYPE_KEYFRAME;
        ++d.keyFramesForced;
    }
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    const int bytes = x264_encoder_encode(d.encoder, &nals, &nalCount, &in, &out);
    if (bytes < 0)
        return d.fail("x264 failed to encode a frame");
    return d.deliver(nals, nalCount, bytes, out, sink);
}

bool H264Encoder::flush(const PacketSink& sink)
{
    auto& d = *impl_;
    if (!d.encoder)
        return false;
    while (d.error.empty() && x264_encoder_delayed_frames(d.encoder) > 0) {
        x264_picture_t out;
        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        const int bytes = x264_encoder_encode(d.encoder, &nals, &nalCount, nullptr, &out);
        if (bytes < 0)
            return d.fail("x264 failed to drain");
        if (!d.deliver(nals, nalCount, bytes, out, sink))
            return false;
    }
    return d.error.empty();
}

bool H264Encoder::setSpeed(Speed speed)
{
    auto& d = *impl_;
    if (!d.encoder)
        return false;
    if (speed == d.speed)
        return true;
    x264_param_t p = d.param;
    applyAnalysisOf(speed, p);
    if (x264_encoder_reconfig(d.encoder, &p) < 0)
        return false;
    d.param = p;
    d.speed = speed;
    return true;
}

H264Encoder::Speed H264Encoder::speed() const { return impl_->speed; }
const std::string& H264Encoder::errorText() const { return impl_->error; }
long H264Encoder::keyFramesForced() const { return impl_->keyFramesForced; }

} // namespace kestrel
