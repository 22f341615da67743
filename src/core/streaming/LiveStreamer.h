#pragma once

// LiveStreamer publishes the composed camera picture and the microphone to an
// RTMP(S) ingest server.
//
// Control side: a session state machine (idle → connecting → publishing →
// stopping → idle, or failed), a start cycle (connect, then publish, each
// raced against a timer, with one retry), stop, and the observation of the
// server's status events. Every accepted start and stop stores a fresh cycle
// ID; a start cycle whose ID is no longer current, or whose state is no longer
// `connecting`, is stale and ends silently. Failures reach `onError` exactly
// once per recorded failure, always on the main thread.
//
// Data side: while publishing, composed frames are rendered into pooled
// BT.709 video-range NV12 buffers and audio is copied; both are queued on
// bounded ring buffers (drop-oldest) and one drain task at a time hands them
// to the stream object in capture-time order, audio and video interleaved.
// The video buffer holds at most 90 frames and at most kVideoQueueBudgetBytes
// of pictures (about half a second at 1080x1920), so when the encoder or the
// network falls behind, raw video goes first and audio keeps flowing; audio
// (180 chunks) is dropped only when its own buffer overflows. A stop keeps
// sending what is queued for up to stopFlushSeconds before closing.
//
// Threads:
//   - ingestion queue: owns state, cycle ID, ring buffers, counters, flags.
//   - send queue: the drain task and metadata sends; the only thread that
//     appends media to the stream object, so a slow network or encoder only
//     fills the ring buffers.
//   - status queue: the two status observers, in event order.
//   - telemetry queue: the once-per-second telemetry line.
// The engine's threads touch the streamer only through the two sink
// operations, which never wait for the ingestion queue: they read an atomic
// mirror of the state (written on the ingestion queue with every state change)
// and hand their sample to the queue without waiting.
//
// Lifetime: create() returns a shared pointer; tasks hold the streamer
// weakly. When the last reference drops on one of the streamer's own threads
// the destruction moves to a thread of its own.

#include "core/streaming/BoundedRingBuffer.h"
#include "core/streaming/PublishingClient.h"
#include "core/streaming/RetryPolicy.h"
#include "core/streaming/StreamingState.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrel {

class SerialQueue;

// Looks up a localised text by key, formatting it with `arguments`
// (printf-style placeholders). Until the language manager is wired in, the
// default returns the key, followed by ": " and the arguments when there are any.
using LocalizedTextLookup = std::function<std::string(const std::string& key, const std::vector<std::string>& arguments)>;

struct LiveStreamerOptions {
    double connectTimeoutSeconds = 12.0;
    double publishTimeoutSeconds = 12.0;
    RetryPolicy retryPolicy;
    double telemetryIntervalSeconds = 1.0;
    LocalizedTextLookup localized; // empty: the key-returning default
    // Draws the retry jitter (a uniform integer in [0, 2^53]); empty: random.
    std::function<std::uint64_t()> jitterDraw;
    // How long a stop keeps sending what is queued before it closes.
    double stopFlushSeconds = 1.0;
    // Constant bit rate with HRD signalling instead of capped variable rate.
    bool constantBitRate = false;
};

class LiveStreamer {
public:
    static constexpr std::int64_t kVideoQueueCapacity = 90;
    static constexpr std::int64_t kAudioQueueCapacity = 180;
    static constexpr int kPoolMinimumBufferCount = 6;
    // Raw pictures waiting for the encoder, in bytes: 16 frames of 1080x1920
    // NV12, about half a second at 30 fps (the latency the encoder may fall
    // behind by before pictures are skipped). Smaller pictures are bounded by
    // the capacity alone.
    static constexpr std::int64_t kVideoQueueBudgetBytes = 50 * 1000 * 1000;
    static constexpr double kFrameRate = 30.0;

    using ErrorHandler = std::function<void(const LiveStreamerError&)>;
    // Renders the composed picture into an NV12 buffer of the configured size;
    // returns false when it could not (the frame is then dropped).
    using FrameRenderer = std::function<bool(PixelBuffer& nv12Target)>;

    static std::shared_ptr<LiveStreamer> create(std::shared_ptr<RtmpPublishingConnection> connection,
                                                std::shared_ptr<RtmpPublishingStream> stream,
                                                LiveStreamerOptions options = {});
    ~LiveStreamer();
    LiveStreamer(const LiveStreamer&) = delete;
    LiveStreamer& operator=(const LiveStreamer&) = delete;

    // --- control (any thread but the streamer's own; never the main thread in an app) ---

    // Sets the output size and the encoder settings. Call and let it return
    // before start; not while publishing. Blocks while the stream takes the settings.
    void configure(double width, double height, std::int64_t videoBitrateBps);

    // Runs one start cycle: connect, publish, at most one retry. Blocks until
    // the cycle has ended (published, failed, stale or refused). Never throws.
    // A refused key or stream name and an invalid URL are not retried; the
    // decision goes by the failure's kind, never by its (localised) message.
    void start(const std::string& url, const std::string& streamKey);

    // Ends the session and returns once back in idle; returns at once in
    // idle or stopping. A start cycle still waiting on the network becomes
    // stale and is woken.
    void stop();

    // Any thread; never blocks. An atomic read of the state as the ingestion
    // queue last set it: once start has returned it reflects that cycle's outcome.
    bool isPublishing() const;

    // Receives every recorded failure, on the main thread.
    void setOnError(ErrorHandler handler);

    // --- sink operations (the camera engine's threads) ---

    // Does nothing unless publishing. Renders through `render` into a pooled
    // buffer and queues it with `pts` as presentation and decode time.
    void appendComposedFrame(const FrameRenderer& render, MediaTime pts);

    // Does nothing unless publishing. Copies `chunk` and queues it with the
    // host time of its first sample in nanoseconds.
    void appendAudio(const AudioChunk& chunk);

    // --- observation (tests, CLI) ---
    struct Snapshot {
        StreamingState state;
        std::int64_t videoQueued = 0;
        std::int64_t audioQueued = 0;
        // Frames accepted from the engine while publishing.
        std::int64_t vCount = 0;
        // Dropped from the ring buffers because the encoder or the network
        // fell behind (oldest first).
        std::int64_t droppedVideoCount = 0;
        std::int64_t droppedAudioCount = 0;
        // From the client: encoded frames and AAC frames written to the
        // socket, and those it dropped because the network did not keep up.
        std::int64_t videoSent = 0;
        std::int64_t audioSent = 0;
        double audioSecondsSent = 0;
        std::int64_t networkDroppedVideoCount = 0;
        std::int64_t networkDroppedAudioCount = 0;
        // Still queued when a stop's flush ran out of time (last session only).
        std::int64_t discardedAtStopVideo = 0;
        std::int64_t discardedAtStopAudio = 0;
        bool metaSent = false;
        bool drainTaskActive = false;
        int width = 0;
        int height = 0;
    };
    Snapshot snapshot() const;
    // The counts of the last session as its stop left them (after the flush),
    // or of the current one while there is no finished session yet.
    Snapshot lastSession() const;
    StreamingState state() const;

    // The onMetaData values of the current configuration.
    DataMessageEcmaArray metadata() const;

private:
    LiveStreamer(std::shared_ptr<RtmpPublishingConnection> connection, std::shared_ptr<RtmpPublishingStream> stream,
                 LiveStreamerOptions options);

    struct CycleTicket {
        std::uint64_t id = 0;
        std::stop_token stop;
        bool accepted = false;
    };
    enum class Observed { connection, stream };
    // A failed connect or publish: what the user is told, and what went wrong,
    // which alone decides about a retry.
    struct StartFailure {
        LiveStreamerError error;
        RtmpFailureKind kind = RtmpFailureKind::unclassified;
    };
    enum class IngestKind { video, audio };

    void startObservers();
    bool ownsCurrentThread() const;

    // All of these run on the ingestion queue.
    CycleTicket beginStart();
    bool isCycleCurrent(std::uint64_t cycle) const;
    bool acknowledgePublish(std::uint64_t cycle);
    void transition(StreamingState newState, const char* reason);
    void setFailed(const LiveStreamerError& error, const char* reason);
    void resetIngest();
    Snapshot takeSnapshot() const;
    void ensureDrainTask();
    void sendMetadata(const char* cause, std::uint64_t cycle);
    void startTelemetry(std::uint64_t cycle);
    void enqueueVideo(VideoSample sample);
    void enqueueAudio(AudioPacket packet);
    std::uint64_t freshCycleID();

    // The start cycle's steps (the caller's thread).
    std::optional<StartFailure> connectAndPublish(const std::string& url, const std::string& streamKey,
                                                  const CycleTicket& ticket, bool& stale);
    StartFailure mapThrownError(const std::exception_ptr& error) const;
    bool handleStartFailure(const StartFailure& failure, std::int64_t attempt, const CycleTicket& ticket);
    bool shouldRetry(const StartFailure& failure, std::int64_t attempt) const;
    void closeSession();
    void deliver(ErrorHandler handler, LiveStreamerError error) const;
    std::string localized(const std::string& key, const std::vector<std::string>& arguments = {}) const;
    // Server texts with the current key (and a key pasted into the URL) masked.
    std::string masked(std::string serverText) const;

    void handleStatus(Observed source, const RtmpStatus& status);
    static void drainStep(const std::weak_ptr<LiveStreamer>& weak, std::uint64_t generation);
    static void telemetryLoop(const std::weak_ptr<LiveStreamer>& weak, std::uint64_t cycle, std::stop_token stop,
                              double intervalSeconds);

    std::weak_ptr<LiveStreamer> weakSelf_;

    const std::shared_ptr<RtmpPublishingConnection> connection_;
    const std::shared_ptr<RtmpPublishingStream> stream_;
    const LiveStreamerOptions options_;

    // Written by configure, read by the frame path (guarded by configMutex_;
    // configure is never called while publishing, so they never contend).
    mutable std::mutex configMutex_;

    // Set by start (the caller's thread), read by the status observers and the
    // start cycle to mask the key out of what a server says.
    mutable std::mutex secretsMutex_;
    std::string secretKey_;
    std::string secretKeyInPath_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    static constexpr bool useFullRangeNV12 = false;
    std::int64_t configuredVideoBitrate_ = 4000000;
    std::int64_t configuredAudioBitrate_ = 128000;
    double configuredAudioSampleRate_ = 44100.0;
    std::int64_t configuredAudioChannels_ = 1;
    std::int64_t videoQueueLimit_ = kVideoQueueCapacity;

    // Ingestion-queue state.
    StreamingState state_ = StreamingState::idle();
    // state_'s case, stored by transition() on the ingestion queue; read
    // without the queue by isPublishing (the frame and sample paths).
    std::atomic<StreamingState::Case> stateMirror_{StreamingState::Case::idle};
    std::uint64_t currentCycleID_ = 0;
    std::stop_source cycleStop_;
    std::optional<MediaTime> firstVideoPTS_;
    bool metaSent_ = false;
    BoundedRingBuffer<VideoSample> videoQueue_{kVideoQueueCapacity};
    BoundedRingBuffer<AudioPacket> audioQueue_{kAudioQueueCapacity};
    std::int64_t droppedVideoCount_ = 0;
    std::int64_t droppedAudioCount_ = 0;
    std::int64_t vCount_ = 0;
    bool drainTaskActive_ = false;
    std::optional<Snapshot> lastSession_;
    std::uint64_t drainGeneration_ = 0;
    std::stop_source telemetryStop_;
    ErrorHandler onError_;

    // Declared last: destroyed first, so work still queued runs (and finds the
    // streamer gone) while every other member is alive.
    std::unique_ptr<SerialQueue> ingestionQueue_;
    std::unique_ptr<SerialQueue> sendQueue_;
    std::shared_ptr<SerialQueue> statusQueue_; // shared with the client's status handlers
    std::unique_ptr<SerialQueue> telemetryQueue_;
};

} // namespace kestrel
