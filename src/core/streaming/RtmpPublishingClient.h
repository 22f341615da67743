#pragma once

// The live streamer's view of our RTMP client: adapters from
// rtmp::RtmpConnection / rtmp::RtmpStream (callback based, one network
// thread) to the blocking RtmpPublishingConnection / RtmpPublishingStream
// interfaces, with the live encoders behind the stream's settings.

#include "core/streaming/PublishingClient.h"
#include "core/streaming/rtmp/RtmpConnection.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kestrel {

struct RtmpPublishingClient {
    std::shared_ptr<RtmpPublishingConnection> connection;
    std::shared_ptr<RtmpPublishingStream> stream;
};

// Measurement hooks (benchmarks, diagnostics). Called on the network thread;
// they must return at once.
struct RtmpPublishingProbes {
    // An encoded video frame left through the socket; its presentation time
    // in milliseconds, as handed to the stream.
    std::function<void(std::int64_t presentationMs)> videoWritten;
};

// A connection and a stream on it, ready for LiveStreamer::create.
RtmpPublishingClient makeRtmpPublishingClient(rtmp::RtmpConnectionSettings settings = {},
                                              RtmpPublishingProbes probes = {});

} // namespace kestrel
