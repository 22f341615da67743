/*
 * Publishes one stream over a Session by turning encoded video and audio into FLV tags and sending
 * them as RTMP messages. The public methods post their work to the session's network thread, where
 * `state` and the packager live, so calls take effect in the order they were posted. Publishing
 * runs through createStream and publish to NetStream.Publish.Start, and media is refused before
 * that point. Settings, observers and frame times have a mutex each, because callers reach them
 * from other threads.
 */
#include "core/streaming/rtmp/RtmpStream.h"

#include "core/streaming/rtmp/FlvPackager.h"
#include "core/streaming/rtmp/RtmpConnection.h"
#include "core/streaming/rtmp/Session.h"
#include "platform/Log.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace kestrel::rtmp {

using log::Category;

struct RtmpStream::Impl final : StreamListener, std::enable_shared_from_this<Impl> {
    explicit Impl(std::shared_ptr<Session> session) : session(std::move(session)) {}

    // startPublish() leaves idle for creatingStream, a usable stream id leads to awaitingPublish,
    // and the server's start status leads to publishing. Refusals, errors and closing lead back to
    // idle.
    enum class State { idle, creatingStream, awaitingPublish, publishing };

    // --- network thread ---
    void startPublish(std::string key, PublishType type, std::function<void(RtmpResult<RtmpResponse>)> done)
    {
        if (state != State::idle) {
            done(RtmpError{RtmpErrorKind::notConnected, "The stream is already publishing"});
            return;
        }
        if (!session->isConnected()) {
            done(RtmpError{RtmpErrorKind::notConnected, "Not connected to a server"});
            return;
        }
        name = std::move(key);
        pendingPublish = std::move(done);
        state = State::creatingStream;
        log::notice(Category::streaming, "RTMP publishing (stream key not logged)");
        // Neither command is given an answer function, so publishing goes on without waiting for a
        // reply, and a server that does not support them does not hold it up.
        session->call("releaseStream", 0, {AmfNull{}, name}, {});
        session->call("FCPublish", 0, {AmfNull{}, name}, {});
        // These are string literals, so the bare pointer stays valid in the callback that runs
        // later.
        const char* typeName = type == PublishType::live ? "live" : type == PublishType::record ? "record" : "append";
        std::weak_ptr<Impl> weak = weak_from_this();
        const auto gen = session->generation();
        session->call("createStream", 0, {AmfNull{}}, [weak, gen, typeName](RtmpResult<RtmpCommand> result) {
            auto self = weak.lock();
            if (!self || self->state != State::creatingStream || self->session->generation() != gen)
                return;
            self->streamCreated(std::move(result), typeName);
        });
    }

    void streamCreated(RtmpResult<RtmpCommand> result, const char* typeName)
    {
        if (auto* error = errorOf(result)) {
            finishPublish(*error);
            return;
        }
        const auto& command = std::get<RtmpCommand>(result);
        const double* id = nullptr;
        // The id is the first number among the arguments: a reply of null and 1 gives stream 1.
        // The range check below matters because converting a double that does not fit 32 bits is
        // undefined.
        for (const auto& argument : command.arguments)
            if ((id = argument.number()))
                break;
        if (command.name != "_result" || !id || *id < 0 || *id > 0xFFFFFFFF) {
            RtmpResponse response;
            response.status = command.status();
            if (response.status)
                finishPublish(response);
            else
                finishPublish(RtmpError{RtmpErrorKind::commandFailed, "The server refused to create a stream"});
            return;
        }
        streamId = static_cast<std::uint32_t>(*id);
        // Attached before publish is sent, so the listener is in place when the server's onStatus
        // arrives.
        session->attachStream(streamId, weak_from_this());
        state = State::awaitingPublish;
        // publish goes out with transaction id 0 because the answer comes as onStatus on the
        // stream, not as a _result. call() and its timeout cannot cover that, which is why a timer
        // is started here.
        RtmpMessage publish =
            encodeCommand(RtmpCommand{"publish", 0, {AmfNull{}, name, typeName}}, streamId, chunkStream::data);
        session->send(std::move(publish), {});
        std::weak_ptr<Impl> weak = weak_from_this();
        cancelPublishTimer = session->startTimer(session->requestTimeoutSeconds(), [weak] {
            auto self = weak.lock();
            if (self && self->state == State::awaitingPublish)
                self->finishPublish(RtmpError{RtmpErrorKind::timedOut, "The server did not answer publish (timed out)"});
        });
    }

    // Single end point of a publish attempt. Only NetStream.Publish.Start begins publishing; any
    // other outcome detaches the stream and returns to idle. A refusal with a status reaches
    // `done` as an RtmpResponse rather than an RtmpError, so callers have to look at the code.
    void finishPublish(RtmpResult<RtmpResponse> result)
    {
        if (cancelPublishTimer) {
            cancelPublishTimer();
            cancelPublishTimer = nullptr;
        }
        const auto* response = std::get_if<RtmpResponse>(&result);
        const bool started = response && response->status && response->status->code == "NetStream.Publish.Start";
        if (started) {
            state = State::publishing;
            publishing = true;
            // The settings are applied after the reset, so they reach the packager in its fresh
            // state. Settings stored before publishing take effect here.
            packager.reset();
            applySettings();
            log::notice(Category::streaming, "RTMP publish started");
        } else {
            if (streamId)
                session->detachStream(streamId);
            streamId = 0;
            state = State::idle;
            publishing = false;
            if (response && response->closedByServer)
                log::error(Category::streaming,
                           "RTMP publish refused: the server closed the connection instead of answering");
            else if (response)
                log::error(Category::streaming, "RTMP publish answered code=%{public}s",
                           response->status ? response->status->code : std::string("(none)"));
            else
                log::error(Category::streaming, "RTMP publish failed: %{public}s",
                           std::get<RtmpError>(result).message);
        }
        if (auto done = std::move(pendingPublish)) {
            pendingPublish = nullptr;
            done(std::move(result));
        }
    }

    void onStreamCommand(const RtmpCommand& command) override
    {
        if (command.name != "onStatus")
            return;
        const auto status = command.status();
        if (!status)
            return;
        log::notice(Category::streaming, "RTMP stream status code=%{public}s level=%{public}s", status->code,
                    status->level);
        // Observers hear the event before the publish completes, so whoever
        // awaits publish finds it already delivered.
        emitStatus(*status);
        // While waiting, a "NetStream.Publish." code or level "error" settles the attempt; other
        // statuses only reach the observers. Once publishing, an error stops it, and no completion
        // is left to call.
        if (state == State::awaitingPublish &&
            (status->code.rfind("NetStream.Publish.", 0) == 0 || status->level == "error"))
            finishPublish(RtmpResponse{status, false});
        else if (state == State::publishing && status->level == "error")
            stopPublishing();
    }

    void onSessionEnded(const RtmpError& reason) override
    {
        // Only serverClosed counts as a refusal. If the network fails at this point, `done` gets
        // that error instead.
        if (state == State::awaitingPublish && reason.kind == RtmpErrorKind::serverClosed) {
            // nginx refuses a key this way: no onStatus, just the end.
            finishPublish(RtmpResponse{std::nullopt, true});
        } else if (state == State::creatingStream || state == State::awaitingPublish) {
            finishPublish(reason);
        }
        stopPublishing();
    }

    void stopPublishing()
    {
        state = State::idle;
        publishing = false;
        streamId = 0;
    }

    // Ends whatever stage the stream is in. A waiting publish completes as cancelled and leaves
    // the state idle, so the server commands below go out only for a stream that was really
    // publishing. They need streamId, so stopPublishing(), which zeroes it, comes last.
    void closeStream()
    {
        if (state == State::creatingStream || state == State::awaitingPublish)
            finishPublish(RtmpError{RtmpErrorKind::cancelled, "Publishing was cancelled"});
        if (state == State::publishing && session->isConnected()) {
            session->call("FCUnpublish", 0, {AmfNull{}, name}, {});
            session->call("deleteStream", 0, {AmfNull{}, static_cast<double>(streamId)}, {});
            log::notice(Category::streaming, "RTMP publish stopped");
        }
        if (streamId)
            session->detachStream(streamId);
        stopPublishing();
    }

    // Copies the stored settings into the packager and must run on the network thread, since the
    // lock covers the settings but not the packager. An empty video configuration leaves the
    // packager's own as it is; an empty audio one is built from sample rate and channels.
    void applySettings()
    {
        std::lock_guard lock(settingsMutex);
        if (!video.decoderConfig.empty())
            packager.setVideoConfig(video.decoderConfig);
        packager.setAudioConfig(audio.audioSpecificConfig.empty()
                                    ? FlvPackager::aacAudioSpecificConfig(static_cast<int>(audio.sampleRate),
                                                                          audio.channels)
                                    : audio.audioSpecificConfig);
    }

    void sendTags(std::vector<FlvTag>& tags, std::function<void(bool)> done)
    {
        for (std::size_t i = 0; i < tags.size(); ++i) {
            auto& tag = tags[i];
            const bool isVideo = tag.type == MessageType::video;
            RtmpMessage message{isVideo ? chunkStream::video : chunkStream::audio, tag.timestamp, tag.type, streamId,
                                std::move(tag.payload)};
            // `done` travels with the last tag only. Writes keep their order, so with three tags
            // it runs once the third is written or has failed.
            std::function<void(bool)> written;
            if (i + 1 == tags.size() && done)
                written = std::move(done);
            session->send(std::move(message), std::move(written));
        }
    }

    void recordFrame()
    {
        std::lock_guard lock(fpsMutex);
        const auto now = std::chrono::steady_clock::now();
        frameTimes.push_back(now);
        pruneFrames(now);
    }
    // Call with fpsMutex held. With frames at 0, 400 and 900 ms, pruning at 1200 ms drops the
    // first, which is 1200 ms old, and leaves two. A frame exactly one second old still counts.
    void pruneFrames(std::chrono::steady_clock::time_point now) const
    {
        while (!frameTimes.empty() && now - frameTimes.front() > std::chrono::seconds(1))
            frameTimes.pop_front();
    }

    void emitStatus(const RtmpStatus& status)
    {
        // Copied under the lock and called without it, so an observer may add or remove observers
        // from inside its callback.
        std::vector<StatusObserver> current;
        {
            std::lock_guard lock(observerMutex);
            for (auto& [id, observer] : observers)
                current.push_back(observer);
        }
        for (auto& observer : current)
            observer(status);
    }

    std::shared_ptr<Session> session;

    // Network thread only.
    State state = State::idle;
    std::string name; // the stream key: never logged
    std::uint32_t streamId = 0;
    std::function<void(RtmpResult<RtmpResponse>)> pendingPublish;
    std::function<void()> cancelPublishTimer;
    FlvPackager packager;

    std::atomic<bool> publishing{false};

    mutable std::mutex settingsMutex;
    RtmpVideoSettings video;
    RtmpAudioSettings audio;

    mutable std::mutex fpsMutex;
    mutable std::deque<std::chrono::steady_clock::time_point> frameTimes;

    std::mutex observerMutex;
    std::map<ObserverId, StatusObserver> observers;
    ObserverId nextObserverId = 1;
};

RtmpStream::RtmpStream(RtmpConnection& connection) : impl_(std::make_shared<Impl>(connection.session())) {}

RtmpStream::~RtmpStream()
{
    {
        // The observers are cleared at once, and pendingPublish is emptied before closeStream(),
        // so that closing reports nothing to the former owner. The posted work holds impl, which
        // keeps the state alive until it has run.
        std::lock_guard lock(impl_->observerMutex);
        impl_->observers.clear();
    }
    impl_->session->post([impl = impl_] {
        impl->pendingPublish = nullptr;
        impl->closeStream();
    });
}

void RtmpStream::publish(const std::string& name, PublishType type, std::function<void(RtmpResult<RtmpResponse>)> done)
{
    impl_->session->post(
        [impl = impl_, name, type, done = std::move(done)]() mutable { impl->startPublish(name, type, std::move(done)); });
}

void RtmpStream::close(std::function<void()> done)
{
    // `done` runs even if the stream was idle. If the connection object is already gone, the
    // session drops this work and `done` with it.
    impl_->session->post([impl = impl_, done = std::move(done)] {
        impl->closeStream();
        if (done)
            done();
    });
}

RtmpStream::ObserverId RtmpStream::addStatusObserver(StatusObserver observer)
{
    std::lock_guard lock(impl_->observerMutex);
    const auto id = impl_->nextObserverId++;
    impl_->observers[id] = std::move(observer);
    return id;
}

void RtmpStream::removeStatusObserver(ObserverId id)
{
    std::lock_guard lock(impl_->observerMutex);
    impl_->observers.erase(id);
}

std::uint16_t RtmpStream::currentFramesPerSecond() const
{
    std::lock_guard lock(impl_->fpsMutex);
    // Pruning here as well lets the rate fall to 0 within about a second after the last frame,
    // though no new frame comes to trigger it.
    impl_->pruneFrames(std::chrono::steady_clock::now());
    return static_cast<std::uint16_t>(std::min<std::size_t>(impl_->frameTimes.size(), 0xFFFF));
}

std::optional<std::string> RtmpStream::setVideoSettings(const RtmpVideoSettings& settings)
{
    if (!settings.decoderConfig.empty()) {
        // A throwaway packager does the check, because the real one belongs to the network thread
        // while the caller wants the verdict right away. An empty configuration passes unchecked.
        FlvPackager check;
        if (!check.setVideoConfig(settings.decoderConfig))
            return std::string("The H.264 configuration holds no SPS/PPS");
    }
    if (settings.profile.find("HEVC") != std::string::npos)
        return std::string("HEVC is not supported over RTMP by this client");
    {
        std::lock_guard lock(impl_->settingsMutex);
        impl_->video = settings;
    }
    // While publishing, the change reaches the packager through this post. In other states it is
    // only stored, and finishPublish() applies it at the start. The work reads the stored value
    // when it runs, so two quick calls may both apply the later one.
    impl_->session->post([impl = impl_] {
        if (impl->state == Impl::State::publishing)
            impl->applySettings();
    });
    return std::nullopt;
}

std::optional<std::string> RtmpStream::setAudioSettings(const RtmpAudioSettings& settings)
{
    // Rejected settings leave the stored ones untouched. Mono to 8 channels pass, with any
    // positive sample rate.
    if (settings.sampleRate <= 0 || settings.channels < 1 || settings.channels > 8)
        return std::string("Unsupported audio format");
    {
        std::lock_guard lock(impl_->settingsMutex);
        impl_->audio = settings;
    }
    impl_->session->post([impl = impl_] {
        if (impl->state == Impl::State::publishing)
            impl->applySettings();
    });
    return std::nullopt;
}

RtmpVideoSettings RtmpStream::videoSettings() const
{
    std::lock_guard lock(impl_->settingsMutex);
    return impl_->video;
}

RtmpAudioSettings RtmpStream::audioSettings() const
{
    std::lock_guard lock(impl_->settingsMutex);
    return impl_->audio;
}

void RtmpStream::appendVideoSample(RtmpVideoSample sample, std::function<void()> done)
{
    // The flag is ignored, so this `done` runs for a refused sample too. An empty `done` becomes
    // an empty handler, which the other overload tests before calling.
    appendVideoSample(std::move(sample), done ? WrittenHandler([done = std::move(done)](bool) { done(); }) : WrittenHandler());
}

void RtmpStream::appendAudioBuffer(std::vector<std::uint8_t> aacFrame, MediaTime when, std::function<void()> done)
{
    appendAudioBuffer(std::move(aacFrame), when,
                      done ? WrittenHandler([done = std::move(done)](bool) { done(); }) : WrittenHandler());
}

void RtmpStream::appendVideoSample(RtmpVideoSample sample, WrittenHandler done)
{
    // The state is checked when the work runs, not when the sample is handed in. A sample posted
    // just before publishing starts can therefore still go out, and one posted before a close can
    // be refused.
    impl_->session->post([impl = impl_, sample = std::move(sample), done = std::move(done)]() mutable {
        std::vector<FlvTag> tags;
        if (impl->state != Impl::State::publishing ||
            !impl->packager.packVideo(sample.data, sample.pts, sample.dts, sample.keyframe, tags)) {
            if (done)
                done(false);
            return;
        }
        // Counts a frame once it is packed, before it is written, so the rate shows what the
        // encoder delivers and not what the network has taken.
        impl->recordFrame();
        impl->sendTags(tags, std::move(done));
    });
}

void RtmpStream::appendAudioBuffer(std::vector<std::uint8_t> aacFrame, MediaTime when, WrittenHandler done)
{
    // Follows the video path, except that audio leaves the frame rate alone.
    impl_->session->post([impl = impl_, frame = std::move(aacFrame), when, done = std::move(done)]() mutable {
        std::vector<FlvTag> tags;
        if (impl->state != Impl::State::publishing || !impl->packager.packAudio(frame, when, tags)) {
            if (done)
                done(false);
            return;
        }
        impl->sendTags(tags, std::move(done));
    });
}

void RtmpStream::sendDataMessage(const std::string& handler, std::vector<AmfValue> arguments,
                                 std::function<void(std::optional<RtmpError>)> done)
{
    impl_->session->post([impl = impl_, handler, arguments = std::move(arguments), done = std::move(done)]() mutable {
        if (impl->state != Impl::State::publishing) {
            if (done)
                done(RtmpError{RtmpErrorKind::notConnected, "The stream is not publishing"});
            return;
        }
        // The handler name travels as the first value: a handler with two arguments makes three
        // values.
        std::vector<AmfValue> values;
        values.reserve(arguments.size() + 1);
        values.emplace_back(handler);
        for (auto& argument : arguments)
            values.push_back(std::move(argument));
        RtmpMessage message = encodeDataMessage(values, impl->streamId);
        message.timestamp = 0; // "@setDataFrame" restarts at zero
        // The result turns into an optional error: empty once the bytes are written, otherwise
        // serverClosed, whatever made the write fail.
        impl->session->send(std::move(message), [done = std::move(done)](bool written) {
            if (done)
                done(written ? std::nullopt
                             : std::optional<RtmpError>(
                                   RtmpError{RtmpErrorKind::serverClosed, "The data message could not be sent"}));
        });
    });
}

bool RtmpStream::isPublishing() const
{
    // Reads the atomic copy of the state, so other threads need not touch `state` itself.
    return impl_->publishing.load();
}

} // namespace kestrel::rtmp
