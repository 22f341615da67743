/*
 * Decodes one video or audio stream of a file into a series of frames that starts over at the end
 * of the file, with times that carry on across loops. open() prepares the FFmpeg state under a
 * time limit and returns null with an error text when a checked step fails. next() then pulls
 * frames, feeding packets as the decoder asks for them. State keeps the loop's time offset between
 * calls and owns the frame that next() returns, whose contents last only until the following call.
 */
#include "platform/camera/MediaFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace kestrel {

namespace {
std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Opening and probing a file source must end: a file that only ever grows,
// or a file system that stalls, gives up after this long.
constexpr auto openTimeout = std::chrono::seconds(10);

// Whether `path` is, at this moment, a regular file. Opened without
// blocking, so a named pipe swapped in after an earlier check cannot hang
// the open waiting for a writer.
bool isRegularFile(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular)
        error = path + " is not a regular file (pipes and devices cannot be played as a camera)";
    return regular;
}
} // namespace

struct MediaFileReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    double timeBase = 0;
    double loopOffset = 0;   // seconds added to frames of the current loop
    double lastEnd = 0;      // end of the latest frame, loop offset included
    double firstInLoop = -1; // time of the current loop's first frame
    bool draining = false;
    int emptyLoops = 0;
    std::chrono::steady_clock::time_point openDeadline = std::chrono::steady_clock::time_point::max();

    // Also runs when open() gives up halfway; the FFmpeg free functions accept pointers that are
    // still null.
    ~State()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

std::unique_ptr<MediaFileReader> MediaFileReader::open(const std::string& path, Stream stream, std::string& error)
{
    if (!isRegularFile(path, error))
        return nullptr;
    auto s = std::make_unique<State>();
    // FFmpeg's I/O asks this between reads; past the deadline it gives up.
    s->format = avformat_alloc_context();
    if (!s->format) {
        error = "out of memory opening " + path;
        return nullptr;
    }
    // One limit covers opening and probing together: if opening takes 7 s, probing has 3 s left.
    s->openDeadline = std::chrono::steady_clock::now() + openTimeout;
    s->format->interrupt_callback.callback = [](void* opaque) -> int {
        return std::chrono::steady_clock::now() > static_cast<State*>(opaque)->openDeadline ? 1 : 0;
    };
    // State sits on the heap, so this pointer stays right when the unique_ptr is moved into the
    // reader.
    s->format->interrupt_callback.opaque = s.get();
    auto timedOut = [&] { return std::chrono::steady_clock::now() > s->openDeadline; };
    // On failure FFmpeg frees the context and sets the pointer to null, so the destructor does not
    // close it twice.
    if (int rc = avformat_open_input(&s->format, path.c_str(), nullptr, nullptr); rc < 0) {
        error = "cannot open " + path + ": " + (timedOut() ? std::string("timed out") : avError(rc));
        return nullptr;
    }
    if (int rc = avformat_find_stream_info(s->format, nullptr); rc < 0) {
        error = "cannot read " + path + ": " + (timedOut() ? std::string("timed out") : avError(rc));
        return nullptr;
    }
    // Opened: reading while playing is never interrupted.
    s->openDeadline = std::chrono::steady_clock::time_point::max();
    const AVMediaType type = stream == Stream::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    const AVCodec* decoder = nullptr;
    s->streamIndex = av_find_best_stream(s->format, type, -1, -1, &decoder, 0);
    if (s->streamIndex < 0 || !decoder) {
        error = path + " has no " + (stream == Stream::video ? "video" : "audio") + " stream";
        return nullptr;
    }
    AVStream* st = s->format->streams[s->streamIndex];
    s->codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(s->codec, st->codecpar);
    s->codec->pkt_timebase = st->time_base;
    if (int rc = avcodec_open2(s->codec, decoder, nullptr); rc < 0) {
        error = "cannot decode " + path + ": " + avError(rc);
        return nullptr;
    }
    s->timeBase = av_q2d(st->time_base);
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    return std::unique_ptr<MediaFileReader>(new MediaFileReader(std::move(s)));
}

MediaFileReader::MediaFileReader(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

MediaFileReader::~MediaFileReader() = default;

int MediaFileReader::width() const { return state_->codec->width; }
int MediaFileReader::height() const { return state_->codec->height; }
int MediaFileReader::sampleRate() const { return state_->codec->sample_rate; }

// The average rate is preferred, and 30 stands in for a rate that is missing or out of range:
// 30000/1001 gives about 29.97, 90000/1 gives 30. The result is above zero in each case, which
// next() needs because it divides by it.
double MediaFileReader::frameRate() const
{
    const AVStream* st = state_->format->streams[state_->streamIndex];
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30.0;
    return fps > 0 && fps < 1000 ? fps : 30.0;
}

AVFrame* MediaFileReader::next(double& timeSeconds, std::string& error)
{
    auto& s = *state_;
    for (;;) {
        int rc = avcodec_receive_frame(s.codec, s.frame);
        if (rc == 0) {
            // Two rewinds without a frame are allowed; the third end in a row is an error, which
            // stops an endless loop on a file that yields nothing. A decoded frame resets the
            // count.
            s.emptyLoops = 0;
            const std::int64_t ts = s.frame->best_effort_timestamp != AV_NOPTS_VALUE ? s.frame->best_effort_timestamp : s.frame->pts;
            double local = ts != AV_NOPTS_VALUE ? ts * s.timeBase : 0;
            if (s.firstInLoop < 0)
                s.firstInLoop = local;
            // Times count from the loop's first frame: if that is at 1.4 s, a frame at 1.5 s
            // becomes 0.1 s plus the loop offset.
            local -= s.firstInLoop;
            timeSeconds = s.loopOffset + local;
            double duration = 0;
            if (s.codec->codec_type == AVMEDIA_TYPE_VIDEO)
                duration = 1.0 / frameRate();
            else if (s.frame->sample_rate > 0)
                duration = static_cast<double>(s.frame->nb_samples) / s.frame->sample_rate;
            // The end includes the frame's duration, so that the next loop's first frame does not
            // land on the last one's time. At 25 fps a last frame at 9.96 s ends at 10 s, where
            // the next loop begins.
            s.lastEnd = std::max(s.lastEnd, timeSeconds + duration);
            return s.frame;
        }
        if (rc == AVERROR_EOF) {
            // End of this loop: start over, continuing the time line.
            if (++s.emptyLoops > 2) {
                error = "the file has no decodable frames";
                return nullptr;
            }
            av_seek_frame(s.format, s.streamIndex, 0, AVSEEK_FLAG_BACKWARD);
            // A decoder that has reported its end takes no more packets until it is flushed.
            avcodec_flush_buffers(s.codec);
            s.loopOffset = s.lastEnd;
            s.firstInLoop = -1;
            s.draining = false;
            continue;
        }
        if (rc != AVERROR(EAGAIN)) {
            error = "decoding failed: " + avError(rc);
            return nullptr;
        }
        if (s.draining) {
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        rc = av_read_frame(s.format, s.packet);
        if (rc == AVERROR_EOF) {
            // The null packet makes the decoder hand out the frames it still holds back; after
            // those it reports the end, which leads to the rewind above.
            s.draining = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (rc < 0) {
            error = "reading failed: " + avError(rc);
            return nullptr;
        }
        // Packets of other streams are read and dropped. The decoder has just asked for input, so
        // it has room for this one.
        if (s.packet->stream_index == s.streamIndex)
            avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
    }
}

} // namespace kestrel
