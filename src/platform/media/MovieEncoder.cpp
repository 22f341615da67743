#include "platform/media/MovieEncoder.h"
#include "platform/media/FfmpegLog.h"
#include "platform/media/MovieFinisher.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrel {

namespace {
std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}
} // namespace

struct MovieEncoder::Impl {
    Settings settings;
    std::string path;
    AVFormatContext* format = nullptr;
    H264Encoder video;
    bool videoOpen = false;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool fileOpen = false;
    // An exclusive flock on the file while this process writes it: a crashed
    // recording is one whose lock can be taken (the kernel drops it with the
    // process), so recovery never touches a movie another process still writes.
    int lockFd = -1;
    bool failed = false;
    std::string error;
    long videoFrames = 0;
    std::int64_t lastVideoPts = INT64_MIN;

    // Audio is re-chunked into the encoder's frame size.
    std::vector<float> audioFifo;
    std::int64_t audioFifoStart = 0;  // sample index (in audio time base) of audioFifo[0]
    bool audioStarted = false;

    ~Impl() { release(); }

    bool fail(const std::string& what, int code = 0)
    {
        failed = true;
        if (error.empty())
            error = code ? what + ": " + avError(code) : what;
        return false;
    }

    void release()
    {
        avcodec_free_context(&audio);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
        if (format) {
            if (fileOpen)
                avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
        fileOpen = false;
        if (lockFd >= 0) {
            ::close(lockFd);
            lockFd = -1;
        }
    }

    bool drain(AVCodecContext* codec, AVStream* stream)
    {
        for (;;) {
            const int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return fail("encoder failed", rc);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int wrc = av_interleaved_write_frame(format, packet);
            if (wrc < 0)
                return fail("could not write to the movie file", wrc);
        }
    }

    bool writeVideo(const H264Encoder::Packet& out)
    {
        av_packet_unref(packet);
        if (av_new_packet(packet, out.size) < 0)
            return fail("out of memory for video");
        std::memcpy(packet->data, out.data, static_cast<std::size_t>(out.size));
        packet->pts = out.pts;
        packet->dts = out.dts;
        // The last frame's display time comes from its packet duration;
        // without one the movie's edit list would cut that frame off.
        packet->duration = settings.videoTimescale / std::max(1, settings.frameRateHint);
        if (out.keyFrame)
            packet->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(packet, AVRational{1, settings.videoTimescale}, videoStream->time_base);
        packet->stream_index = videoStream->index;
        const int rc = av_interleaved_write_frame(format, packet);
        if (rc < 0)
            return fail("could not write to the movie file", rc);
        return true;
    }

    H264Encoder::PacketSink videoSink()
    {
        return [this](const H264Encoder::Packet& out) { return writeVideo(out); };
    }

    bool encodeAudioFrame(int samples)
    {
        if (av_frame_make_writable(audioFrame) < 0)
            return fail("audio frame unavailable");
        const int channels = settings.audioChannels;
        audioFrame->nb_samples = samples;
        // The AAC encoder takes planar float; de-interleave.
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(audioFrame->data[c]);
            for (int i = 0; i < samples; ++i)
                plane[i] = audioFifo[static_cast<std::size_t>(i * channels + c)];
        }
        audioFrame->pts = audioFifoStart;
        const int rc = avcodec_send_frame(audio, audioFrame);
        if (rc < 0)
            return fail("audio encoder refused a frame", rc);
        audioFifo.erase(audioFifo.begin(), audioFifo.begin() + static_cast<std::ptrdiff_t>(samples) * channels);
        audioFifoStart += samples;
        return drain(audio, audioStream);
    }
};

MovieEncoder::MovieEncoder()
    : impl_(std::make_unique<Impl>())
{
    quietFfmpegLog();
}

MovieEncoder::~MovieEncoder() = default;

bool MovieEncoder::open(const std::string& path, const Settings& settings)
{
    impl_ = std::make_unique<Impl>();
    auto& d = *impl_;
    d.settings = settings;
    d.path = path;

    int rc = avformat_alloc_output_context2(&d.format, nullptr, "mp4", path.c_str());
    if (rc < 0 || !d.format)
        return d.fail("could not create the movie", rc);

    H264Encoder::Settings video;
    video.width = settings.width;
    video.height = settings.height;
    video.bitrateBps = settings.videoBitrateBps;
    video.maxBitrateBps = settings.videoBitrateBps * 2;
    video.bufferBits = settings.videoBitrateBps * 2;
    video.frameRateHint = settings.frameRateHint;
    video.timescale = settings.videoTimescale;
    video.fullRange = settings.fullRangeInput;
    video.speed = settings.speed;
    video.threading = settings.threading;
    video.threads = settings.encoderThreads;
    video.maxKeyFrameIntervalSeconds = settings.maxKeyFrameIntervalSeconds;
    // What x264 holds back is what a killed recording loses on top of the
    // fragment in progress: a look-ahead of 5 frames instead of veryfast's 10
    // keeps a sixth of a second more of it, for a small cost in quality.
    video.lookaheadFrames = settings.lookaheadFrames;
    if (!d.video.open(video))
        return d.fail("could not start the H.264 encoder: " + d.video.errorText());
    d.videoOpen = true;
    d.videoStream = avformat_new_stream(d.format, nullptr);
    if (!d.videoStream)
        return d.fail("out of memory for the video track");
    d.videoStream->time_base = AVRational{1, settings.videoTimescale};
    AVCodecParameters* par = d.videoStream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = settings.width;
    par->height = settings.height;
    par->format = AV_PIX_FMT_YUV420P;
    par->profile = FF_PROFILE_H264_HIGH;
    par->bit_rate = settings.videoBitrateBps;
    par->color_range = settings.fullRangeInput ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    par->color_primaries = AVCOL_PRI_BT709;
    par->color_trc = AVCOL_TRC_BT709;
    par->color_space = AVCOL_SPC_BT709;
    const auto& headers = d.video.headers();
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return d.fail("out of memory for the video track");
    std::memcpy(par->extradata, headers.data(), headers.size());
    par->extradata_size = static_cast<int>(headers.size());

    if (settings.withAudio) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            return d.fail("the AAC encoder is not available");
        d.audio = avcodec_alloc_context3(aac);
        d.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        d.audio->sample_rate = settings.audioSampleRate;
        av_channel_layout_default(&d.audio->ch_layout, settings.audioChannels);
        d.audio->bit_rate = settings.audioBitrateBps;
        d.audio->time_base = AVRational{1, settings.audioSampleRate};
        if (d.format->oformat->flags & AVFMT_GLOBALHEADER)
            d.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(d.audio, aac, nullptr);
        if (rc < 0)
            return d.fail("could not start the AAC encoder", rc);
        d.audioStream = avformat_new_stream(d.format, nullptr);
        d.audioStream->time_base = d.audio->time_base;
        avcodec_parameters_from_context(d.audioStream->codecpar, d.audio);

        d.audioFrame = av_frame_alloc();
        d.audioFrame->format = AV_SAMPLE_FMT_FLTP;
        d.audioFrame->sample_rate = settings.audioSampleRate;
        av_channel_layout_copy(&d.audioFrame->ch_layout, &d.audio->ch_layout);
        d.audioFrame->nb_samples = d.audio->frame_size;
        if (av_frame_get_buffer(d.audioFrame, 0) < 0)
            return d.fail("out of memory for audio");
    }

    d.packet = av_packet_alloc();

    rc = avio_open(&d.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return d.fail("could not open " + path + " for writing", rc);
    d.fileOpen = true;
    d.lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (d.lockFd >= 0)
        ::flock(d.lockFd, LOCK_EX | LOCK_NB);
    // Fragmented while recording: a fragment at every key frame and once a
    // tenth of a second has gathered, so a killed process leaves a movie that
    // plays up to its last fragment (losing at most that tenth, plus what the
    // encoder still holds). A fragment need not begin with a key frame:
    // finish() and the recovery at launch remux every sample into one
    // regular movie.
    constexpr std::int64_t recordingFragmentMicroseconds = 100'000;
    AVDictionary* muxerOptions = nullptr;
    av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set_int(&muxerOptions, "frag_duration", recordingFragmentMicroseconds, 0);
    // Each fragment goes to the kernel as soon as it is muxed, not when the
    // I/O buffer fills: a killed process loses only the fragment in progress.
    d.format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    rc = avformat_write_header(d.format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (rc < 0)
        return d.fail("could not write the movie header", rc);
    d.headerWritten = true;
    return true;
}

bool MovieEncoder::encodeVideo(const PixelBuffer& frame, MediaTime pts)
{
    auto& d = *impl_;
    if (d.failed || !d.headerWritten)
        return false;
    if (frame.width() != d.settings.width || frame.height() != d.settings.height
        || (frame.format() != PixelFormat::nv12))
        return d.fail("video frame does not match the movie's format");
    // Times finer than the movie's timescale may round together; keep them apart.
    const std::int64_t ticks = std::max(pts.convertScale(d.settings.videoTimescale).value, d.lastVideoPts + 1);
    d.lastVideoPts = ticks;
    // x264 reads the planes in place and copies what it keeps.
    if (!d.video.encode(frame, ticks, d.videoSink()))
        return d.fail("video encoder failed: " + d.video.errorText());
    ++d.videoFrames;
    return true;
}

bool MovieEncoder::encodeAudio(const float* samples, int frameCount, MediaTime pts)
{
    auto& d = *impl_;
    if (d.failed || !d.headerWritten || !d.audio || frameCount <= 0)
        return !d.failed;
    const int channels = d.settings.audioChannels;
    std::int64_t start = pts.convertScale(d.settings.audioSampleRate).value;
    int skip = 0;
    if (!d.audioStarted) {
        if (start + frameCount <= 0)
            return true; // wholly before the movie's start
        d.audioStarted = true;
        // The sound track starts with the picture: sound that begins later
        // is preceded by silence. A track that started later would lose that
        // offset when the fragments are joined (its first packet would be
        // stretched over the gap and decoders would play the sound early).
        d.audioFifoStart = 0;
        if (start > 0)
            d.audioFifo.insert(d.audioFifo.end(), static_cast<std::size_t>(start) * channels, 0.0f);
        skip = static_cast<int>(std::max<std::int64_t>(0, -start));
    } else {
        const std::int64_t expected = d.audioFifoStart + static_cast<std::int64_t>(d.audioFifo.size()) / channels;
        const std::int64_t drift = start - expected;
        // Within a couple of milliseconds the clock is trusted to be jitter.
        const std::int64_t tolerance = d.settings.audioSampleRate / 500;
        if (drift > tolerance)
            d.audioFifo.insert(d.audioFifo.end(), static_cast<std::size_t>(drift) * channels, 0.0f);
        else if (drift < -tolerance)
            skip = static_cast<int>(std::min<std::int64_t>(-drift, frameCount));
    }
    d.audioFifo.insert(d.audioFifo.end(), samples + static_cast<std::ptrdiff_t>(skip) * channels,
                       samples + static_cast<std::ptrdiff_t>(frameCount) * channels);
    const int frameSize = d.audio->frame_size;
    while (static_cast<int>(d.audioFifo.size()) / channels >= frameSize) {
        if (!d.encodeAudioFrame(frameSize))
            return false;
    }
    return true;
}

bool MovieEncoder::finish()
{
    auto& d = *impl_;
    if (!d.headerWritten) {
        d.release();
        return false;
    }
    bool ok = !d.failed;
    if (ok && d.audio) {
        const int rest = static_cast<int>(d.audioFifo.size()) / d.settings.audioChannels;
        if (rest > 0)
            ok = d.encodeAudioFrame(rest);
        if (ok && avcodec_send_frame(d.audio, nullptr) >= 0)
            ok = d.drain(d.audio, d.audioStream);
    }
    if (ok && !d.video.flush(d.videoSink()))
        ok = d.fail("video encoder failed: " + d.video.errorText());
    ok = ok && d.videoFrames > 0;
    if (ok) {
        const int rc = av_write_trailer(d.format);
        if (rc < 0)
            ok = d.fail("could not finish the movie file", rc);
    }
    if (ok) {
        // The file is closed first; the lock is held until the rewrite is in
        // place, so recovery in another process never races it.
        avio_closep(&d.format->pb);
        d.fileOpen = false;
        std::string why;
        if (!movie::finishInPlace(d.path, &why))
            ok = d.fail("could not finish the movie file: " + why);
    }
    d.headerWritten = false;
    d.release();
    return ok;
}

void MovieEncoder::cancel()
{
    impl_->headerWritten = false;
    impl_->release();
}

bool MovieEncoder::setSpeed(H264Encoder::Speed speed)
{
    return impl_->videoOpen && impl_->video.setSpeed(speed);
}

H264Encoder::Speed MovieEncoder::speed() const { return impl_->video.speed(); }

bool MovieEncoder::failed() const { return impl_->failed; }
const std::string& MovieEncoder::errorText() const { return impl_->error; }
long MovieEncoder::videoFramesWritten() const { return impl_->videoFrames; }

} // namespace kestrel
