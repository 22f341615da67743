#pragma once

#include "core/capture/CameraEngine.h"
#include "core/streaming/LiveStreamer.h"

#include <memory>

namespace kestrel {

// The camera engine's live output: renders each composed frame straight into
// the streamer's pooled NV12 buffers and forwards the microphone. Costs a
// state read per frame while the streamer is not publishing.
class LiveEngineSink final : public CameraEngineOutputSink {
public:
    explicit LiveEngineSink(std::shared_ptr<LiveStreamer> streamer);

    void cameraEngineDidCompose(const Composition& composition, MediaTime pts) override;
    void cameraEngineDidCaptureAudio(const AudioChunkRef& chunk) override;

private:
    std::shared_ptr<LiveStreamer> streamer_;
    // Composition queue only: the engine composes on one thread.
    CompositionRenderer renderer_;
};

} // namespace kestrel
