/*
 * Adapts the callback-based RTMP connection and stream to blocking calls and puts the live
 * encoders in front of the stream. Callers' threads start an operation and wait on an Answer that
 * the network thread fills. Media goes through an encoder, then SendAdmission, then the stream's
 * queue, and written callbacks lower the in-flight counts on which the next admission is based.
 * The connection and stream adapters share one state object, which decides whether a lost
 * connection is reported as a stream failure, as a refused publish or as a plain close. Encoders
 * come from the settings calls, and a successful publish rebuilds them.
 */
#include "core/streaming/RtmpPublishingClient.h"

#include "core/streaming/LiveAudioEncoder.h"
#include "core/streaming/LiveVideoEncoder.h"
#include "core/streaming/SendAdmission.h"
#include "core/streaming/rtmp/RtmpStream.h"
#include "platform/Log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrel {
namespace {

constexpr auto kLog = log::Category::streaming;

// Media appended but not yet on the wire is counted; SendAdmission decides
// from those counts what goes when the network falls behind. This also bounds
// the client's memory when a server stops reading, until the write timeout
// ends the connection.

RtmpStatus toStatus(const rtmp::RtmpStatus& s)
{
    return RtmpStatus{s.code, s.level, s.description};
}

// One answer from the network thread, waited for on the caller's thread.
// Shared with the callback so an abandoned wait leaves nothing dangling.
template <typename T>
class Answer {
public:
    // The first value wins and later calls are ignored, so a waiter can't see the answer change.
    // The notification comes after the lock is released, so the woken thread doesn't block on it
    // at once.
    void set(T value)
    {
        {
            std::lock_guard lock(mutex_);
            if (value_)
                return;
            value_ = std::move(value);
        }
        changed_.notify_all();
    }
    // The value, or nothing once `stop` is requested (or after `limit`).
    std::optional<T> wait(std::stop_token stop, std::chrono::duration<double> limit = std::chrono::hours(24))
    {
        // The predicate is checked before sleeping, so an answer set before the wait began is
        // returned at once. A stop request or the time limit ends the wait with value_ still
        // empty, which callers read as cancelled or timed out. The stop_token overload is what
        // calls for condition_variable_any.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, stop, limit, [&] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<T> value_;
};

// Folds the connection's error kinds into the coarser ones the streamer knows: a DNS failure, a
// refused connection and a network failure all become unreachable, for instance. There is no
// default label, so a compiler can warn when a new kind is left unmapped.
RtmpFailureKind failureKindOf(rtmp::RtmpErrorKind kind)
{
    switch (kind) {
    case rtmp::RtmpErrorKind::invalidUrl: return RtmpFailureKind::invalidUrl;
    case rtmp::RtmpErrorKind::dnsFailure:
    case rtmp::RtmpErrorKind::connectionRefused:
    case rtmp::RtmpErrorKind::networkFailure: return RtmpFailureKind::unreachable;
    case rtmp::RtmpErrorKind::tlsFailure: return RtmpFailureKind::tls;
    case rtmp::RtmpErrorKind::handshakeFailed:
    case rtmp::RtmpErrorKind::protocolViolation:
    case rtmp::RtmpErrorKind::commandFailed: return RtmpFailureKind::protocol;
    case rtmp::RtmpErrorKind::serverClosed:
    case rtmp::RtmpErrorKind::notConnected: return RtmpFailureKind::closed;
    case rtmp::RtmpErrorKind::timedOut: return RtmpFailureKind::timedOut;
    case rtmp::RtmpErrorKind::cancelled: return RtmpFailureKind::cancelled;
    }
    return RtmpFailureKind::unclassified;
}

[[noreturn]] void throwError(const rtmp::RtmpError& error)
{
    throw RtmpClientError(error.message, failureKindOf(error.kind));
}

// The answer to connect or publish in the streamer's terms; errors are thrown.
RtmpResponse responseOf(const rtmp::RtmpResult<rtmp::RtmpResponse>& result)
{
    // Only a transport or protocol error throws. A server's refusal that arrives as a status is
    // returned like a success, so the caller has to look at the status code.
    if (const auto* error = rtmp::errorOf(result))
        throwError(*error);
    const auto& response = std::get<rtmp::RtmpResponse>(result);
    RtmpResponse out;
    if (response.status)
        out.status = toStatus(*response.status);
    return out;
}

// Runs a close that reports on the network thread and waits for it, bounded.
template <typename Close>
void closeAndWait(Close&& close)
{
    // The callback owns a share of the Answer, so a close that reports after the five seconds
    // still writes to live memory. The outcome of the wait is ignored: the caller goes on whether
    // or not the close finished in time.
    auto done = std::make_shared<Answer<bool>>();
    close([done] { done->set(true); });
    done->wait({}, std::chrono::seconds(5));
}

// Encodes under `mutex` with whatever encoder is current; nothing when there
// is none or it fails (the append operations report no errors).
template <typename Encoder, typename Input>
auto encodeWith(std::mutex& mutex, const std::unique_ptr<Encoder>& encoder, const Input& input, const char* what)
    -> decltype(encoder->encode(input))
{
    // The encoder is passed as a reference to the member pointer and read only under the lock,
    // because a settings call or a publish may replace it from another thread. The lock is held
    // for the whole encode, so such a replacement waits for the current input to finish.
    std::lock_guard lock(mutex);
    if (!encoder)
        return {};
    try {
        return encoder->encode(input);
    } catch (const std::exception& e) {
        log::error(kLog, "%{public}s encoding failed: %{public}s", what, e.what());
        // An empty result makes the caller's loop run zero times, so a failed input is skipped and
        // the next one is tried as usual.
        return {};
    }
}

// A forwarded status handler that can be replaced while events arrive; the
// handler is called without the lock held.
class StatusRelay {
public:
    void set(RtmpStatusHandler handler)
    {
        std::lock_guard lock(mutex_);
        handler_ = std::make_shared<RtmpStatusHandler>(std::move(handler));
    }
    void emit(const RtmpStatus& status) const
    {
        // The copied pointer keeps the handler alive while it runs, even if set() replaces it
        // meanwhile. As the lock is released first, a handler may call set() itself without
        // deadlock. An event already under way can still reach the old handler after set()
        // returns.
        std::shared_ptr<RtmpStatusHandler> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler && *handler)
            (*handler)(status);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<RtmpStatusHandler> handler_;
};

// What the two adapters and the network callbacks know in common. Callbacks hold it by shared_ptr
// and never capture an adapter, so an event that arrives late doesn't touch a destroyed object.
struct SharedState {
    StatusRelay connectionStatus;
    StatusRelay streamStatus;
    // A publish is waiting for its answer: a connection the server ends now is
    // that publish's answer (how nginx refuses a key), not a separate event.
    std::atomic<bool> publishPending{false};
    // The server hung up as its answer to publish; its closed event belongs to
    // that answer. Set on the network thread before the event is delivered.
    std::atomic<bool> refusedByClose{false};
    // Published and not closed by us: losing the connection is a stream failure.
    std::atomic<bool> published{false};
    // Filled in before the adapters exist and not changed afterwards, which is why the network
    // thread reads it without a lock.
    RtmpPublishingProbes probes;
};

class ClientConnection final : public RtmpPublishingConnection {
public:
    ClientConnection(std::shared_ptr<rtmp::RtmpConnection> connection, std::shared_ptr<SharedState> shared)
        : connection_(std::move(connection))
        , shared_(std::move(shared))
    {
        observer_ = connection_->addStatusObserver([shared = shared_](const rtmp::RtmpStatus& status) {
            if (status.code == "NetConnection.Connect.Closed") {
                // exchange clears the flag while testing it, so one lost session yields one stream
                // failure even if another closed event follows. A close we asked for has already
                // cleared the flag and falls to the next test.
                if (shared->published.exchange(false)) {
                    // The stream hears of it as a failure; the connection's own
                    // closed event follows as usual.
                    shared->streamStatus.emit(
                        {"NetStream.Failed", "error", "The connection to the streaming server was lost."});
                } else if (shared->publishPending.load() || shared->refusedByClose.exchange(false)) {
                    // The caller of publish() learns of this close from its answer. Passing the
                    // event on as well would report the same refusal twice.
                    return;
                }
            }
            shared->connectionStatus.emit(toStatus(status));
        });
    }
    ~ClientConnection() override { connection_->removeStatusObserver(observer_); }

    RtmpResponse connect(const std::string& url, std::stop_token stop) override
    {
        // Flags left from an earlier session would misdirect this one's events: a stale published
        // would turn a close into a stream failure, and a stale refusedByClose would swallow a
        // real closed event.
        shared_->published = false;
        shared_->refusedByClose = false;
        auto answer = std::make_shared<Answer<rtmp::RtmpResult<rtmp::RtmpResponse>>>();
        connection_->connect(url, [answer](rtmp::RtmpResult<rtmp::RtmpResponse> result) { answer->set(std::move(result)); });
        auto result = answer->wait(stop);
        if (!result) {
            // Abandons the attempt without waiting for the close. The connect callback may still
            // fire, and then fills an Answer that it alone keeps alive.
            connection_->close();
            throw RtmpClientError("Connecting was cancelled", RtmpFailureKind::cancelled);
        }
        return responseOf(*result);
    }

    void close() override
    {
        // Must come before the close, or the observer would take the resulting closed event for a
        // lost connection and report a stream failure.
        shared_->published = false;
        closeAndWait([this](auto done) { connection_->close(std::move(done)); });
    }

    void setStatusHandler(RtmpStatusHandler handler) override { shared_->connectionStatus.set(std::move(handler)); }

    bool isConnected() const override { return connection_->isConnected(); }

private:
    std::shared_ptr<rtmp::RtmpConnection> connection_;
    std::shared_ptr<SharedState> shared_;
    rtmp::RtmpConnection::ObserverId observer_ = 0;
};

class ClientStream final : public RtmpPublishingStream {
public:
    // stream_ is built from *connection_, so connection_ has to stay declared ahead of it: members
    // are initialised in order of declaration, not in the order of this list.
    ClientStream(std::shared_ptr<rtmp::RtmpConnection> connection, std::shared_ptr<SharedState> shared)
        : connection_(std::move(connection))
        , stream_(std::make_unique<rtmp::RtmpStream>(*connection_))
        , shared_(std::move(shared))
        , inFlight_(std::make_shared<InFlight>())
    {
        observer_ = stream_->addStatusObserver(
            [shared = shared_](const rtmp::RtmpStatus& status) { shared->streamStatus.emit(toStatus(status)); });
    }
    ~ClientStream() override
    {
        stream_->removeStatusObserver(observer_);
        stream_.reset(); // before the connection it lives on
    }

    RtmpResponse publish(const std::string& name, RtmpPublishType, std::stop_token stop) override
    {
        auto answer = std::make_shared<Answer<rtmp::RtmpResult<rtmp::RtmpResponse>>>();
        // Raised before the request goes out, since the server may hang up before this thread gets
        // to run again.
        shared_->publishPending = true;
        stream_->publish(name, rtmp::PublishType::live,
                         [answer, shared = shared_](rtmp::RtmpResult<rtmp::RtmpResponse> result) {
                             // Marks the refusal before the answer is released. Once the waiter
                             // wakes it clears publishPending, and a closed event delivered after
                             // that is then recognised by refusedByClose alone. In the reverse
                             // order there would be a gap in which the event slipped through.
                             if (const auto* response = std::get_if<rtmp::RtmpResponse>(&result);
                                 response && response->closedByServer)
                                 shared->refusedByClose = true;
                             answer->set(std::move(result));
                         });
        auto result = answer->wait(stop);
        // Cleared ahead of both throwing paths, so a cancelled or failed publish doesn't leave
        // later closed events suppressed.
        shared_->publishPending = false;
        if (!result)
            throw RtmpClientError("Publishing was cancelled", RtmpFailureKind::cancelled);
        RtmpResponse out = responseOf(*result);
        // No status (the server hung up instead of answering) reads as a refusal.
        const bool started = out.status && out.status->code == "NetStream.Publish.Start";
        // The media state is reset before published is set. On a refusal neither happens, so the
        // encoders and counters stay as they were.
        if (started) {
            resetMedia();
            shared_->published = true;
        }
        return out;
    }

    void close() override
    {
        shared_->published = false;
        closeAndWait([this](auto done) { stream_->close(std::move(done)); });
    }

    void setStatusHandler(RtmpStatusHandler handler) override { shared_->streamStatus.set(std::move(handler)); }

    std::uint16_t currentFps() const override { return stream_->currentFramesPerSecond(); }

    // Each counter is loaded separately, so the figures may be slightly out of step while media is
    // being written. Audio time comes from samples: 375 written packets of 1024 samples at 48000
    // Hz are 384000 / 48000 = 8 seconds. Before the first audio append the rate is 0, and so is
    // the time.
    Delivery delivery() const override
    {
        Delivery d;
        d.videoSent = inFlight_->videoSent.load();
        d.audioSent = inFlight_->audioSent.load();
        d.videoDropped = inFlight_->videoDropped.load();
        d.audioDropped = inFlight_->audioDropped.load();
        const int rate = audioSampleRate_.load();
        d.audioSecondsSent = rate > 0 ? static_cast<double>(inFlight_->audioSamplesSent.load()) / rate : 0.0;
        return d;
    }

    // Drains the audio encoder, then polls until the network thread has settled what was queued.
    // Returns false if media is still in flight at the deadline; with a timeout of 0 that is
    // decided at the first check. Appends that go on during the wait add to the counts and can
    // hold it up.
    bool flush(double timeoutSeconds) override
    {
        // The audio encoder's tail (its buffered samples and delayed frames)
        // ends the stream's audio where the capture ended.
        std::vector<EncodedAudioPacket> tail;
        int frameSize = 1024;
        {
            std::lock_guard lock(mediaMutex_);
            if (audioEncoder_) {
                tail = audioEncoder_->flush();
                frameSize = audioEncoder_->frameSize();
            }
        }
        // The tail goes straight to sendAudio() without asking admission_, so it is queued even
        // when the backlog is high.
        for (auto& encoded : tail)
            sendAudio(std::move(encoded), frameSize);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (inFlight_->video.load() + inFlight_->audio.load() > 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void setVideoSettings(const VideoEncoderSettings& settings) override
    {
        if (settings.codec() != VideoCodec::h264)
            throw RtmpClientError("Only H.264 video can be published");
        // The encoder is opened first because its parameter sets are part of what the stream is
        // told. The members change only after the stream has accepted the settings, so a throw on
        // the way leaves the previous encoder and settings in use.
        auto encoder = std::make_unique<LiveVideoEncoder>(settings); // throws when it cannot open
        rtmp::RtmpVideoSettings video;
        video.width = settings.width;
        video.height = settings.height;
        video.bitrateBps = settings.bitrateBps;
        video.profile = settings.profileLevel;
        video.maxKeyFrameIntervalSeconds = settings.maxKeyFrameIntervalSeconds;
        video.allowFrameReordering = settings.allowFrameReordering;
        video.hardwareEncoding = settings.hardwareEncoding;
        video.decoderConfig = encoder->parameterSets();
        if (auto problem = stream_->setVideoSettings(video))
            throw RtmpClientError(*problem);
        // The settings are kept beside the encoder because resetMedia() builds a new encoder from
        // them at each publish. Both change under one lock so that they match.
        std::lock_guard lock(mediaMutex_);
        videoSettings_ = settings;
        videoEncoder_ = std::move(encoder);
    }

    void setAudioSettings(const AudioEncoderSettings& settings) override
    {
        // Same order as for video: open the encoder, hand its AudioSpecificConfig to the stream,
        // and replace the members only once the stream agrees.
        auto encoder = std::make_unique<LiveAudioEncoder>(settings);
        rtmp::RtmpAudioSettings audio;
        audio.bitrateBps = settings.bitrateBps;
        audio.sampleRate = settings.sampleRate;
        audio.channels = settings.channels;
        audio.downmix = settings.downmix;
        audio.audioSpecificConfig = encoder->audioSpecificConfig();
        if (auto problem = stream_->setAudioSettings(audio))
            throw RtmpClientError(*problem);
        std::lock_guard lock(mediaMutex_);
        audioSettings_ = settings;
        audioEncoder_ = std::move(encoder);
    }

    void appendVideo(const VideoSample& sample) override
    {
        // Asked before encoding, so the request can take effect on this very sample. With the
        // default limits it holds once video is waiting, at most 30 video frames and fewer than
        // 100 audio packets are in flight.
        if (admission_.wantsKeyFrame(inFlight_->video.load(), inFlight_->audio.load())) {
            // The network has caught up: the next picture starts a new group.
            std::lock_guard lock(mediaMutex_);
            if (videoEncoder_)
                videoEncoder_->requestKeyFrame();
        }
        for (auto& packet : encodeWith(mediaMutex_, videoEncoder_, sample, "Video")) {
            // Read before admission_.video(), which may change it. Comparing before and after
            // tells a packet that starts or ends a wait from one in the middle, so the log gets
            // one line per change and not one per frame.
            const bool wasWaiting = admission_.waitingForKeyFrame();
            if (admission_.video(packet.keyFrame, inFlight_->video.load(), inFlight_->audio.load())
                == SendAdmission::Decision::drop) {
                if (!wasWaiting)
                    log::notice(kLog, "The network is not keeping up: video waits for the next key frame");
                countDrop(inFlight_->videoDropped, "video");
                continue;
            }
            if (wasWaiting)
                log::notice(kLog, "Video resumes at a key frame after the network caught up");
            // Counted before the hand-over, because the written callback runs on the network
            // thread and may come before the append returns. Counting afterwards could let the
            // number drop below zero.
            inFlight_->video.fetch_add(1);
            const std::int64_t ptsMs = packet.ptsMs;
            stream_->appendVideoSample(rtmp::RtmpVideoSample{std::move(packet.data), MediaTime(packet.ptsMs, 1000),
                                                             MediaTime(packet.dtsMs, 1000), packet.keyFrame},
                                       rtmp::RtmpStream::WrittenHandler(
                                           [inFlight = inFlight_, shared = shared_, ptsMs](bool written) {
                                               // The sent total rises before the in-flight count
                                               // falls, so when flush() sees nothing in flight,
                                               // delivery() already includes this frame. A frame
                                               // that was not written still leaves the in-flight
                                               // count; otherwise flush() would wait for it until
                                               // its deadline.
                                               if (written)
                                                   inFlight->videoSent.fetch_add(1);
                                               inFlight->video.fetch_sub(1);
                                               if (written && shared->probes.videoWritten)
                                                   shared->probes.videoWritten(ptsMs);
                                           }));
        }
    }

    void appendAudio(const AudioPacket& packet) override
    {
        int frameSize = 1024;
        {
            // This scope has to end before encodeWith(), which locks the same non-recursive mutex.
            // The sample rate is copied to an atomic so that delivery() needn't take the lock and
            // wait for an encode.
            std::lock_guard lock(mediaMutex_);
            if (audioEncoder_) {
                frameSize = audioEncoder_->frameSize();
                audioSampleRate_ = audioEncoder_->sampleRate();
            }
        }
        for (auto& encoded : encodeWith(mediaMutex_, audioEncoder_, packet, "Audio")) {
            // With the default limits, 200 packets in flight make video wait while audio still
            // goes out, and audio itself is dropped from 800 on.
            if (admission_.audio(inFlight_->audio.load()) == SendAdmission::Decision::drop) {
                countDrop(inFlight_->audioDropped, "audio");
                continue;
            }
            sendAudio(std::move(encoded), frameSize);
        }
    }

    // Shared by appendAudio() and flush(). The frame size travels with the callback, so samples
    // are counted with the size of the encoder that made the packet even if that encoder has since
    // been replaced.
    void sendAudio(EncodedAudioPacket encoded, int frameSize)
    {
        inFlight_->audio.fetch_add(1);
        stream_->appendAudioBuffer(std::move(encoded.data), MediaTime(encoded.ptsMs, 1000),
                                   rtmp::RtmpStream::WrittenHandler([inFlight = inFlight_, frameSize](bool written) {
                                       if (written) {
                                           inFlight->audioSent.fetch_add(1);
                                           inFlight->audioSamplesSent.fetch_add(frameSize);
                                       }
                                       inFlight->audio.fetch_sub(1);
                                   }));
    }

    // Blocks until the network thread reports on the message, and throws on an error or a timeout.
    // It takes no stop token, so only the time limit can end the wait early.
    void sendDataMessage(const std::string& handlerName, const std::vector<DataMessageArgument>& arguments,
                         bool /*resetTimestamp: data frames always restart at zero here*/) override
    {
        std::vector<rtmp::AmfValue> values;
        for (const auto& argument : arguments)
            values.push_back(std::visit([](const auto& v) { return toAmf(v); }, argument));
        auto answer = std::make_shared<Answer<std::optional<rtmp::RtmpError>>>();
        stream_->sendDataMessage(handlerName, std::move(values),
                                 [answer](std::optional<rtmp::RtmpError> error) { answer->set(std::move(error)); });
        // One second beyond the connection's own I/O timeout, so that an error from the connection
        // can arrive first and be thrown with its real cause.
        const double limit = connection_->settings().ioTimeoutSeconds + 1;
        auto result = answer->wait({}, std::chrono::duration<double>(limit));
        // Two layers of optional: an empty outer one means no answer came in time, an empty inner
        // one means the message was sent without error.
        if (!result)
            throw RtmpClientError("The data message timed out", RtmpFailureKind::timedOut);
        if (*result)
            throwError(**result);
    }

private:
    // Shared with the written callbacks (network thread).
    struct InFlight {
        // These two go up and down with the queue; the counters below are totals that restart at
        // each successful publish.
        std::atomic<int> video{0};
        std::atomic<int> audio{0};
        std::atomic<std::int64_t> videoSent{0};
        std::atomic<std::int64_t> audioSent{0};
        std::atomic<std::int64_t> audioSamplesSent{0};
        std::atomic<std::int64_t> videoDropped{0};
        std::atomic<std::int64_t> audioDropped{0};
    };

    static rtmp::AmfValue toAmf(const std::string& s) { return rtmp::AmfValue(s); }
    static rtmp::AmfValue toAmf(double d) { return rtmp::AmfValue(d); }
    static rtmp::AmfValue toAmf(bool b) { return rtmp::AmfValue(b); }
    static rtmp::AmfValue toAmf(std::int64_t i) { return rtmp::AmfValue(i); }
    // Converts entries in the array's own order. The visit picks the toAmf overload by the type
    // each value holds, so a new alternative in the variant needs an overload here to compile.
    static rtmp::AmfValue toAmf(const DataMessageEcmaArray& array)
    {
        rtmp::AmfEcmaArray out;
        for (const auto& [key, value] : array)
            out.properties.emplace_back(key, std::visit([](const auto& v) { return toAmf(v); }, value));
        return rtmp::AmfValue(std::move(out));
    }

    // Each publish starts a fresh picture: the encoders restart so the
    // server gets a key frame and sequence headers first.
    void resetMedia()
    {
        std::lock_guard lock(mediaMutex_);
        try {
            // Assignment follows construction, so if a constructor throws, the old encoder stays
            // in place. A failure on the video side also skips the audio rebuild, while the resets
            // below still run.
            if (videoEncoder_)
                videoEncoder_ = std::make_unique<LiveVideoEncoder>(videoSettings_);
            if (audioEncoder_)
                audioEncoder_ = std::make_unique<LiveAudioEncoder>(audioSettings_);
        } catch (const std::exception& e) {
            log::error(kLog, "Encoder restart failed: %{public}s", e.what());
        }
        admission_.reset();
        // The in-flight counts are left alone on purpose: packets queued earlier still have
        // callbacks to come, and each subtracts one. Zeroing them here would drive them negative.
        inFlight_->videoSent = 0;
        inFlight_->audioSent = 0;
        inFlight_->audioSamplesSent = 0;
        inFlight_->videoDropped = 0;
        inFlight_->audioDropped = 0;
    }

    static void countDrop(std::atomic<std::int64_t>& counter, const char* kind)
    {
        const std::int64_t total = ++counter;
        // Logs drops 1, 31, 61 and so on, per kind, so a long stall doesn't flood the log.
        if (total % 30 == 1)
            log::error(kLog, "The network is not keeping up: %{public}s dropped before sending total=%ld", kind, total);
    }

    std::shared_ptr<rtmp::RtmpConnection> connection_;
    std::unique_ptr<rtmp::RtmpStream> stream_;
    std::shared_ptr<SharedState> shared_;
    rtmp::RtmpStream::ObserverId observer_ = 0;

    // Guards the encoders and their settings, which the append, flush, settings and publish calls
    // all use.
    std::mutex mediaMutex_;
    VideoEncoderSettings videoSettings_;
    AudioEncoderSettings audioSettings_;
    std::unique_ptr<LiveVideoEncoder> videoEncoder_;
    std::unique_ptr<LiveAudioEncoder> audioEncoder_;

    // The send thread's (one at a time).
    std::shared_ptr<InFlight> inFlight_;
    SendAdmission admission_;
    std::atomic<int> audioSampleRate_{0};
};

} // namespace

RtmpPublishingClient makeRtmpPublishingClient(rtmp::RtmpConnectionSettings settings, RtmpPublishingProbes probes)
{
    // Both adapters hold the same connection and state, so either may be released first; the
    // connection lives until the last holder lets go.
    auto connection = std::make_shared<rtmp::RtmpConnection>(std::move(settings));
    auto shared = std::make_shared<SharedState>();
    shared->probes = std::move(probes);
    RtmpPublishingClient client;
    client.connection = std::make_shared<ClientConnection>(connection, shared);
    client.stream = std::make_shared<ClientStream>(connection, shared);
    return client;
}

} // namespace kestrel
