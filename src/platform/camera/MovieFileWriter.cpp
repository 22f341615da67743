#include "platform/camera/MovieFileWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <vector>

namespace kestrel {

namespace {
std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}
} // namespace

// Everything below is touched only on the writer's queue (and in open()).
struct MovieFileWriter::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* videoFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    MediaTime start;
    std::int64_t lastVideoPts = -1;
    std::int64_t audioSamplesWritten = -1; // -1 until the first chunk places the audio timeline
    std::vector<float> audioPending;
    std::string error;
    bool headerWritten = false;

    ~State()
    {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&videoFrame);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void drain(AVCodecContext* codec, AVStream* stream)
    {
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (int rc = av_interleaved_write_frame(format, packet); rc < 0 && error.empty())
                error = "writing the movie failed: " + avError(rc);
        }
    }

    void encodeAudio(bool flush)
    {
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
        while (audioPending.size() >= static_cast<std::size_t>(frameSize) || (flush && !audioPending.empty())) {
            const int count = std::min<int>(frameSize, static_cast<int>(audioPending.size()));
            av_frame_make_writable(audioFrame);
            auto* out = reinterpret_cast<float*>(audioFrame->data[0]);
            std::memcpy(out, audioPending.data(), sizeof(float) * count);
            std::fill(out + count, out + frameSize, 0.0f);
            audioPending.erase(audioPending.begin(), audioPending.begin() + count);
            audioFrame->pts = audioSamplesWritten;
            audioSamplesWritten += frameSize;
            if (avcodec_send_frame(audio, audioFrame) == 0)
                drain(audio, audioStream);
        }
        if (flush) {
            avcodec_send_frame(audio, nullptr);
            drain(audio, audioStream);
        }
    }
};

std::unique_ptr<MovieFileWriter> MovieFileWriter::open(const std::string& path, int width, int height, std::string& error)
{
    auto s = std::make_unique<State>();
    if (int rc = avformat_alloc_output_context2(&s->format, nullptr, "mp4", path.c_str()); rc < 0) {
        error = "cannot create the movie: " + avError(rc);
        return nullptr;
    }
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!h264 || !aac) {
        error = "no H.264 or AAC encoder";
        return nullptr;
    }
    s->video = avcodec_alloc_context3(h264);
    s->video->width = width;
    s->video->height = height;
    s->video->pix_fmt = AV_PIX_FMT_NV12;
    s->video->color_range = AVCOL_RANGE_JPEG;
    s->video->time_base = {1, 90000};
    s->video->framerate = {30, 1};
    s->video->gop_size = 60;
    s->video->bit_rate = 6'000'000;
    if (s->format->oformat->flags & AVFMT_GLOBALHEADER)
        s->video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(s->video->priv_data, "preset", "veryfast", 0);
    if (int rc = avcodec_open2(s->video, h264, nullptr); rc < 0) {
        error = "cannot open the H.264 encoder: " + avError(rc);
        return nullptr;
    }
    s->audio = avcodec_alloc_context3(aac);
    s->audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s->audio->sample_rate = 48000;
    av_channel_layout_default(&s->audio->ch_layout, 1);
    s->audio->bit_rate = 128'000;
    s->audio->time_base = {1, 48000};
    if (s->format->oformat->flags & AVFMT_GLOBALHEADER)
        s->audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(s->audio, aac, nullptr); rc < 0) {
        error = "cannot open the AAC encoder: " + avError(rc);
        return nullptr;
    }
    s->videoStream = avformat_new_stream(s->format, nullptr);
    avcodec_parameters_from_context(s->videoStream->codecpar, s->video);
    s->videoStream->time_base = s->video->time_base;
    s->audioStream = avformat_new_stream(s->format, nullptr);
    avcodec_parameters_from_context(s->audioStream->codecpar, s->audio);
    s->audioStream->time_base = s->audio->time_base;
    if (int rc = avio_open(&s->format->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0) {
        error = "cannot open " + path + ": " + avError(rc);
        return nullptr;
    }
    if (int rc = avformat_write_header(s->format, nullptr); rc < 0) {
        error = "cannot write the movie header: " + avError(rc);
        return nullptr;
    }
    s->headerWritten = true;
    s->videoFrame = av_frame_alloc();
    s->videoFrame->format = AV_PIX_FMT_NV12;
    s->videoFrame->width = width;
    s->videoFrame->height = height;
    s->videoFrame->color_range = AVCOL_RANGE_JPEG;
    av_frame_get_buffer(s->videoFrame, 0);
    s->audioFrame = av_frame_alloc();
    s->audioFrame->format = AV_SAMPLE_FMT_FLTP;
    s->audioFrame->sample_rate = 48000;
    av_channel_layout_default(&s->audioFrame->ch_layout, 1);
    s->audioFrame->nb_samples = s->audio->frame_size > 0 ? s->audio->frame_size : 1024;
    av_frame_get_buffer(s->audioFrame, 0);
    s->packet = av_packet_alloc();
    return std::unique_ptr<MovieFileWriter>(new MovieFileWriter(std::move(s)));
}

MovieFileWriter::MovieFileWriter(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

MovieFileWriter::~MovieFileWriter()
{
    finish();
}

void MovieFileWriter::appendVideo(const VideoFrame& frame)
{
    if (finished_ || !frame.buffer || pendingVideo_ >= videoBacklog)
        return;
    ++pendingVideo_;
    queue_.async([this, frame] {
        --pendingVideo_;
        auto& s = *state_;
        if (!s.start.isValid())
            s.start = frame.pts;
        const auto pts = (frame.pts - s.start).convertScale(90000).value;
        if (pts <= s.lastVideoPts || frame.buffer->width() != s.video->width || frame.buffer->height() != s.video->height)
            return;
        s.lastVideoPts = pts;
        av_frame_make_writable(s.videoFrame);
        for (int plane = 0; plane < 2; ++plane) {
            const int rows = frame.buffer->planeHeight(plane);
            const int bytes = plane == 0 ? frame.buffer->width() : 2 * ((frame.buffer->width() + 1) / 2);
            for (int row = 0; row < rows; ++row)
                std::memcpy(s.videoFrame->data[plane] + static_cast<std::ptrdiff_t>(row) * s.videoFrame->linesize[plane],
                            frame.buffer->data(plane) + static_cast<std::ptrdiff_t>(row) * frame.buffer->stride(plane), bytes);
        }
        s.videoFrame->pts = pts;
        if (avcodec_send_frame(s.video, s.videoFrame) == 0)
            s.drain(s.video, s.videoStream);
    });
}

void MovieFileWriter::appendAudio(const AudioChunkRef& chunk)
{
    if (finished_ || !chunk || chunk->channels != 1 || chunk->sampleRate != 48000)
        return;
    queue_.async([this, chunk] {
        auto& s = *state_;
        if (!s.start.isValid() || chunk->pts < s.start)
            return; // before the first frame
        if (s.audioSamplesWritten < 0)
            s.audioSamplesWritten = (chunk->pts - s.start).convertScale(48000).value;
        s.audioPending.insert(s.audioPending.end(), chunk->samples.begin(), chunk->samples.end());
        s.encodeAudio(false);
    });
}

std::string MovieFileWriter::finish()
{
    if (finished_)
        return state_->error;
    finished_ = true;
    return queue_.sync([this] {
        auto& s = *state_;
        avcodec_send_frame(s.video, nullptr);
        s.drain(s.video, s.videoStream);
        if (s.audioSamplesWritten >= 0)
            s.encodeAudio(true);
        if (s.lastVideoPts < 0 && s.error.empty())
            s.error = "no video frame was recorded";
        if (int rc = av_write_trailer(s.format); rc < 0 && s.error.empty())
            s.error = "finishing the movie failed: " + avError(rc);
        return s.error;
    });
}

} // namespace kestrel
