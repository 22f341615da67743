/*
 * Keeps one recording at a time, with `path_` as the switch: non-empty means recording.
 * startRecording() only notes the path and the handler. The writer is made by the first video
 * frame, since its size is known only then, and stopRecording() takes everything out again.
 * `mutex_` guards this state between the frame callbacks and the controlling calls.
 */
#include "platform/camera/MovieFileOutput.h"

#include "platform/camera/FrameOrientation.h"
#include "platform/camera/MovieFileWriter.h"

namespace kestrel {

std::shared_ptr<MovieFileOutput> MovieFileOutput::create()
{
    return std::shared_ptr<MovieFileOutput>(new MovieFileOutput());
}

MovieFileOutput::~MovieFileOutput()
{
    stopRecording();
}

SourceStatus MovieFileOutput::startRecording(const std::string& path, FinishHandler onFinish)
{
    std::lock_guard lock(mutex_);
    if (!path_.empty())
        return SourceStatus::failure("already recording");
    if (path.empty())
        return SourceStatus::failure("no output path");
    path_ = path;
    onFinish_ = std::move(onFinish);
    return SourceStatus::ok();
}

void MovieFileOutput::stopRecording()
{
    // Moved out under the lock but used after it: finish() waits for the encoder's queue, and the
    // handler may call startRecording() again without deadlock.
    std::unique_ptr<MovieFileWriter> writer;
    FinishHandler onFinish;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (path_.empty())
            return;
        writer = std::move(writer_);
        onFinish = std::move(onFinish_);
        path = std::move(path_);
        // A moved-from string has no guaranteed value, and only an empty one means "not
        // recording".
        path_.clear();
    }
    const std::string error = writer ? writer->finish() : std::string("no video frame was recorded");
    if (onFinish)
        onFinish(path, error);
}

bool MovieFileOutput::isRecording() const
{
    std::lock_guard lock(mutex_);
    return !path_.empty();
}

void MovieFileOutput::consumeVideo(const VideoFrame& frame, const CaptureConnection& connection)
{
    std::lock_guard lock(mutex_);
    if (path_.empty())
        return;
    auto buffer = frameorientation::apply(frame, connection.videoOrientation(), connection.isVideoMirrored(), pool_,
                                          MovieFileWriter::videoBacklog + 2);
    if (!buffer)
        return; // the writer is behind: this frame is dropped
    if (!writer_) {
        std::string error;
        writer_ = MovieFileWriter::open(path_, buffer->width(), buffer->height(), error);
        if (!writer_)
            return;
    }
    writer_->appendVideo(VideoFrame{std::move(buffer), frame.pts});
}

void MovieFileOutput::consumeAudio(const AudioChunkRef& chunk, const CaptureConnection&)
{
    // Sound that comes before the first video frame finds no writer and is dropped.
    std::lock_guard lock(mutex_);
    if (writer_)
        writer_->appendAudio(chunk);
}

} // namespace kestrel
