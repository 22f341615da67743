#pragma once

#include "platform/camera/CaptureConnection.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kestrel {

class CaptureSession;

// Something a capture session feeds: frame and sample outputs, movie-file
// outputs, preview layers. consumeVideo/consumeAudio run on the source's
// capture thread and must return quickly.
class CaptureOutput {
public:
    virtual ~CaptureOutput();

    // At most one connection per accepted media type.
    virtual bool acceptsMediaType(MediaType type) const = 0;

    virtual void consumeVideo(const VideoFrame&, const CaptureConnection&) {}
    virtual void consumeAudio(const AudioChunkRef&, const CaptureConnection&) {}

    // The connection feeding this output with `type`, if any.
    std::shared_ptr<CaptureConnection> connection(MediaType type) const;

private:
    friend class CaptureSession;
    void attach(const std::shared_ptr<CaptureConnection>& connection);
    void detach(const CaptureConnection* connection);

    mutable std::mutex connectionsMutex_;
    std::vector<std::weak_ptr<CaptureConnection>> connections_;
};

} // namespace kestrel
