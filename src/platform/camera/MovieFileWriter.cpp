/*
 * Hands frames and sound to a movie encoder on a serial queue, so the caller does not wait for
 * encoding. The first video frame to reach the queue sets the movie's zero, and later times are
 * taken relative to it. finish() bars further appends, lets the queue run dry and closes the file.
 */
#include "platform/camera/MovieFileWriter.h"

#include "platform/media/MovieEncoder.h"

namespace kestrel {

// Touched only on the writer's queue (and in open()).
struct MovieFileWriter::State {
    MovieEncoder encoder;
    MediaTime start; // the first video frame's time: the movie's zero
};

std::unique_ptr<MovieFileWriter> MovieFileWriter::open(const std::string& path, int width, int height, std::string& error)
{
    auto state = std::make_unique<State>();
    MovieEncoder::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.videoBitrateBps = 6'000'000;
    settings.videoTimescale = 90000;
    settings.fullRangeInput = true;
    if (!state->encoder.open(path, settings)) {
        error = "cannot create the movie: " + state->encoder.errorText();
        return nullptr;
    }
    return std::unique_ptr<MovieFileWriter>(new MovieFileWriter(std::move(state)));
}

MovieFileWriter::MovieFileWriter(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}

MovieFileWriter::~MovieFileWriter()
{
    // Queued tasks hold `this`, so they must have run before the members go away.
    finish();
}

void MovieFileWriter::appendVideo(const VideoFrame& frame)
{
    // With 8 frames waiting, a ninth is dropped. A frame stops counting when its task begins, so
    // the one being encoded is not among the 8.
    if (finished_ || !frame.buffer || pendingVideo_ >= videoBacklog)
        return;
    ++pendingVideo_;
    queue_.async([this, frame] {
        --pendingVideo_;
        auto& s = *state_;
        if (!s.start.isValid())
            s.start = frame.pts;
        if (frame.pts < s.start)
            return;
        // With the start at 10.0 s, a frame stamped 10.5 s is encoded at 0.5 s.
        s.encoder.encodeVideo(*frame.buffer, frame.pts - s.start);
    });
}

void MovieFileWriter::appendAudio(const AudioChunkRef& chunk)
{
    if (finished_ || !chunk || chunk->channels != 1 || chunk->sampleRate != 48000)
        return;
    queue_.async([this, chunk] {
        auto& s = *state_;
        if (!s.start.isValid())
            return; // before the first frame
        // Samples before the first frame are trimmed by the encoder.
        s.encoder.encodeAudio(chunk->samples.data(), chunk->frameCount(), chunk->pts - s.start);
    });
}

std::string MovieFileWriter::finish()
{
    // A second call, such as the destructor's, returns the stored result without closing the
    // encoder twice.
    if (finished_)
        return error_;
    finished_ = true;
    // sync() on the serial queue runs after the appends already queued, so their frames are in the
    // file before it is closed.
    error_ = queue_.sync([this] {
        auto& s = *state_;
        const long frames = s.encoder.videoFramesWritten();
        if (s.encoder.finish())
            return std::string();
        if (frames == 0)
            return std::string("no video frame was recorded");
        return "finishing the movie failed: " + s.encoder.errorText();
    });
    return error_;
}

} // namespace kestrel
