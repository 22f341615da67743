#include "core/streaming/LiveEngineSink.h"

namespace kestrel {

LiveEngineSink::LiveEngineSink(std::shared_ptr<LiveStreamer> streamer)
    : streamer_(std::move(streamer))
{
}

void LiveEngineSink::cameraEngineDidCompose(const Composition& composition, MediaTime pts)
{
    // appendComposedFrame returns at once unless publishing; the render only
    // happens into a buffer the streamer hands out.
    streamer_->appendComposedFrame(
        [this, &composition](PixelBuffer& target) { return renderer_.render(composition, target); }, pts);
}

void LiveEngineSink::cameraEngineDidCaptureAudio(const AudioChunkRef& chunk)
{
    if (chunk)
        streamer_->appendAudio(*chunk);
}

} // namespace kestrel
