/*
 * Runs a live broadcast over an RTMP connection and stream: it connects and publishes with
 * retries, buffers rendered pictures and audio, sends them in capture-time order and tears the
 * session down. The thread calling start() or stop() does the blocking network work, while state,
 * media buffers and counters change in short steps on the ingestion queue. Engine threads hand
 * media to that queue, and a self-requeuing drain task on the send queue passes it to the stream.
 * Status events and periodic telemetry have queues of their own. A cycle ID and a stop token tell
 * late work that its broadcast is over. Frames are accepted once configure() has built a pixel
 * buffer pool and the state is publishing.
 */
#include "core/streaming/LiveStreamer.h"

#include "core/streaming/WithTimeout.h"
#include "core/streaming/rtmp/RtmpUrl.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

namespace kestrel {

namespace {

constexpr auto kLog = log::Category::streaming;
constexpr const char* kQueuePrefix = KESTREL_APP_ID; // the app's reverse-DNS identifier
// Keeps sizes sane before a pool is built from them.
constexpr double kMaxDimension = 16384.0;

std::string lowercased(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool contains(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

// Fallback when the options supply no translator: the key itself, then the arguments. With key "k"
// and arguments "a" and "b" the result is "k: a, b"; with no arguments it is just "k".
std::string defaultLocalized(const std::string& key, const std::vector<std::string>& arguments)
{
    std::string text = key;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        text += (i == 0 ? ": " : ", ") + arguments[i];
    return text;
}

// Sleeps up to `seconds`; returns early when `stop` is requested.
void sleepFor(double seconds, std::stop_token stop)
{
    // Mutex and condition are local, so nobody can notify them, and the predicate is constantly
    // false. That leaves two ways out of the wait: the time running out or the stop token firing.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // A negative delay becomes 0 and returns at once; 0.25 seconds becomes 250,000,000 ns.
    const auto nanos = std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(0.0, seconds) * 1e9));
    wake.wait_for(lock, stop, nanos, [] { return false; });
}

// Each streamer draws cycle IDs from one process-wide counter, so an ID is
// never reused while anything could still compare against it.
std::atomic<std::uint64_t> nextCycleID{1};

} // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

std::shared_ptr<LiveStreamer> LiveStreamer::create(std::shared_ptr<RtmpPublishingConnection> connection,
                                                   std::shared_ptr<RtmpPublishingStream> stream,
                                                   LiveStreamerOptions options)
{
    auto* raw = new LiveStreamer(std::move(connection), std::move(stream), std::move(options));
    // Tasks hold the streamer weakly and briefly take it strongly; when one of
    // them drops the last reference, the destructor would join the very thread
    // it runs on, so destruction moves to a thread of its own.
    std::shared_ptr<LiveStreamer> streamer(raw, [](LiveStreamer* s) {
        if (s->ownsCurrentThread())
            std::thread([s] { delete s; }).detach();
        else
            delete s;
    });
    // Must be set before startObservers(), which copies weakSelf_ into the status handlers. With
    // an empty weak pointer every event would be discarded. It can't be done in the constructor,
    // because no shared_ptr exists yet at that point.
    raw->weakSelf_ = streamer;
    raw->startObservers();
    return streamer;
}

// The status queue is a shared_ptr, unlike the other three, because both status handlers keep
// their own reference to it.
LiveStreamer::LiveStreamer(std::shared_ptr<RtmpPublishingConnection> connection,
                           std::shared_ptr<RtmpPublishingStream> stream, LiveStreamerOptions options)
    : connection_(std::move(connection))
    , stream_(std::move(stream))
    , options_(std::move(options))
    , currentCycleID_(freshCycleID())
    , ingestionQueue_(std::make_unique<SerialQueue>(std::string(kQueuePrefix) + ".streaming.ingestion"))
    , sendQueue_(std::make_unique<SerialQueue>(std::string(kQueuePrefix) + ".streaming.send"))
    , statusQueue_(std::make_shared<SerialQueue>(std::string(kQueuePrefix) + ".streaming.status"))
    , telemetryQueue_(std::make_unique<SerialQueue>(std::string(kQueuePrefix) + ".streaming.telemetry"))
{
}

LiveStreamer::~LiveStreamer()
{
    // Nobody else holds the streamer now: queued work finds it gone.
    connection_->setStatusHandler(nullptr);
    stream_->setStatusHandler(nullptr);
    // Wakes anything sleeping on these tokens. The telemetry loop holds no strong reference while
    // it sleeps, so it can still be waiting here, and without the request it would sleep out its
    // interval before its thread could be joined.
    cycleStop_.request_stop();
    telemetryStop_.request_stop();
    drainTaskActive_ = false;
    ++drainGeneration_;
}

// Used by the deleter in create() to decide where destruction runs. A queue added to the class has
// to be listed here as well, or dropping the last reference on it would make that thread join
// itself.
bool LiveStreamer::ownsCurrentThread() const
{
    return ingestionQueue_->isCurrent() || sendQueue_->isCurrent() || statusQueue_->isCurrent()
        || telemetryQueue_->isCurrent();
}

std::uint64_t LiveStreamer::freshCycleID() { return nextCycleID.fetch_add(1); }

void LiveStreamer::startObservers()
{
    // The handlers hold the status queue, not the streamer: the client's
    // thread only queues the event, in order, and never keeps the streamer alive.
    auto observe = [this](Observed source) {
        return [queue = statusQueue_, weak = weakSelf_, source](const RtmpStatus& status) {
            queue->async([weak, source, status] {
                if (auto self = weak.lock())
                    self->handleStatus(source, status);
            });
        };
    };
    connection_->setStatusHandler(observe(Observed::connection));
    stream_->setStatusHandler(observe(Observed::stream));
}

// ---------------------------------------------------------------------------
// Ingestion-queue helpers

void LiveStreamer::transition(StreamingState newState, const char* reason)
{
    const StreamingState old = state_;
    state_ = std::move(newState);
    // Every change of state_ goes through this method, which keeps the mirror in step. The mirror
    // lets isPublishing() answer on engine threads without waiting for the ingestion queue.
    stateMirror_.store(state_.kind(), std::memory_order_release);
    log::notice(kLog, "State %{public}s -> %{public}s reason=%{public}s", old.name(), state_.name(), reason);
}

// Call on the ingestion queue. The cycle ID stays as it is; the cycle ends because the state is no
// longer connecting. The session is not closed here: a start failure has closed it beforehand, and
// after a status error a later stop(), which accepts the failed state, does so.
void LiveStreamer::setFailed(const LiveStreamerError& error, const char* reason)
{
    transition(StreamingState::failed(error), reason);
    videoQueue_.reset();
    audioQueue_.reset();
    // Wakes a start cycle still waiting on the network; it is stale now.
    cycleStop_.request_stop();
}

bool LiveStreamer::isCycleCurrent(std::uint64_t cycle) const
{
    // Both tests are needed: a stop or a new start changes the ID, while a recorded failure
    // changes the state and leaves the ID alone.
    return currentCycleID_ == cycle && state_.is(StreamingState::Case::connecting);
}

LiveStreamer::CycleTicket LiveStreamer::beginStart()
{
    // A start is accepted from idle or failed. Check and transition share one ingestion-queue
    // step, so of two simultaneous start() calls just one gets a ticket.
    if (state_.is(StreamingState::Case::connecting) || state_.is(StreamingState::Case::publishing)
        || state_.is(StreamingState::Case::stopping)) {
        log::error(kLog, "Ignoring start request in state=%{public}s", state_.name());
        return {};
    }
    currentCycleID_ = freshCycleID();
    // A stop_source stays stopped once requested, so each cycle needs a new one. Reusing the old
    // one would cancel every start that follows a stop or a failure.
    cycleStop_ = std::stop_source();
    transition(StreamingState::connecting(), "start requested");
    return {currentCycleID_, cycleStop_.get_token(), true};
}

bool LiveStreamer::acknowledgePublish(std::uint64_t cycle)
{
    // A stop may arrive while the server's answer is on its way. Testing the cycle in the same
    // step as the transition keeps a late success from reviving a stopped session.
    if (!isCycleCurrent(cycle))
        return false;
    firstVideoPTS_.reset();
    metaSent_ = false;
    droppedVideoCount_ = 0;
    droppedAudioCount_ = 0;
    vCount_ = 0;
    // The order matters: sendMetadata() refuses to send unless the state is publishing and
    // metaSent_ is clear, so the resets and the transition come first.
    transition(StreamingState::publishing(), "publish acknowledged");
    startTelemetry(cycle);
    sendMetadata("postPublish", cycle);
    return true;
}

// Called at the end of stop(), once the totals have been saved in lastSession_; running it earlier
// would lose the counts of the session just ended.
void LiveStreamer::resetIngest()
{
    videoQueue_.reset();
    audioQueue_.reset();
    firstVideoPTS_.reset();
    metaSent_ = false;
    droppedVideoCount_ = 0;
    droppedAudioCount_ = 0;
    vCount_ = 0;
}

// ---------------------------------------------------------------------------
// Start cycle

std::string LiveStreamer::localized(const std::string& key, const std::vector<std::string>& arguments) const
{
    return options_.localized ? options_.localized(key, arguments) : defaultLocalized(key, arguments);
}

// Callers copy the handler on the ingestion queue and pass it in, so a setOnError() made after
// that does not redirect an error already on its way. An empty handler is tolerated and tested on
// the main thread.
void LiveStreamer::deliver(ErrorHandler handler, LiveStreamerError error) const
{
    mainthread::post([handler = std::move(handler), error = std::move(error)] {
        if (handler)
            handler(error);
    });
}

std::string LiveStreamer::masked(std::string serverText) const
{
    // start() writes the secrets on its caller's thread while the status queue may be masking a
    // server message, hence the lock. Both forms are hidden: the key passed separately and one
    // embedded in the URL's path.
    std::lock_guard lock(secretsMutex_);
    return rtmp::maskSecrets(std::move(serverText), {secretKey_, secretKeyInPath_});
}

// Blocks the calling thread through all attempts and the delays between them, until the broadcast
// is publishing, has failed for good or is stopped. It returns nothing: the outcome shows in the
// state, and a final failure goes to the error handler.
void LiveStreamer::start(const std::string& url, const std::string& streamKey)
{
    {
        // Stored before the first network call, so that server text from this attempt can already
        // be masked. A URL that does not parse leaves the path secret empty.
        std::lock_guard lock(secretsMutex_);
        secretKey_ = streamKey;
        const auto parsed = rtmp::RtmpUrl::parse(url);
        secretKeyInPath_ = parsed ? parsed->keyInPath() : std::string();
    }
    const CycleTicket ticket = ingestionQueue_->sync([this] { return beginStart(); });
    if (!ticket.accepted)
        return;

    for (std::int64_t attempt = 0;; ++attempt) {
        if (!ingestionQueue_->sync([&] { return isCycleCurrent(ticket.id); }))
            return;
        log::notice(kLog, "Connect attempt %ld", attempt + 1);

        // connectAndPublish() returns no failure in two cases, success and an abandoned cycle;
        // this flag tells them apart. A stale cycle ends without a state change, since whoever
        // ended it has set the state.
        bool stale = false;
        const std::optional<StartFailure> failure = connectAndPublish(url, streamKey, ticket, stale);
        if (stale)
            return;
        if (!failure) {
            if (ingestionQueue_->sync([&] { return acknowledgePublish(ticket.id); }))
                log::notice(kLog, "Publish started");
            return;
        }
        if (!handleStartFailure(*failure, attempt, ticket))
            return;
    }
}

std::optional<LiveStreamer::StartFailure> LiveStreamer::connectAndPublish(const std::string& url,
                                                                          const std::string& streamKey,
                                                                          const CycleTicket& ticket, bool& stale)
{
    // Runs both network steps on the caller's thread, off the ingestion queue, so stop() and
    // status events can get in while it waits. Each step has its own time limit and is given the
    // cycle's stop token.
    try {
        const RtmpResponse connected = withTimeout(options_.connectTimeoutSeconds, ticket.stop,
                                                   [&](std::stop_token stop) { return connection_->connect(url, stop); });
        const auto& cs = connected.status;
        // A reply without a status counts as a failure too, and then a localized text stands in
        // for the server's description.
        if (!(cs && cs->level == "status" && cs->code == "NetConnection.Connect.Success"))
            return StartFailure{
                // Server text is masked before it enters the error, because the message ends up in
                // the log and in the app's error handler. A refused connect gets the kind
                // rejected, which shouldRetry() lets through.
                LiveStreamerError::connect(cs ? masked(cs->description) : localized("stream.error.failed_connect_ingest")),
                RtmpFailureKind::rejected};
        log::notice(kLog, "Connected; publishing");
        // A stop (or a recorded failure) while connect was in flight: do not
        // publish on a session that is being torn down.
        if (!ingestionQueue_->sync([&] { return isCycleCurrent(ticket.id); })) {
            stale = true;
            return std::nullopt;
        }

        const RtmpResponse answer = withTimeout(options_.publishTimeoutSeconds, ticket.stop, [&](std::stop_token stop) {
            return stream_->publish(streamKey, RtmpPublishType::live, stop);
        });
        const auto& ps = answer.status;
        if (!(ps && ps->level == "status" && ps->code == "NetStream.Publish.Start"))
            return StartFailure{
                // The kind is derived from the status and decides what follows: a refused key or a
                // bad name ends the attempts in shouldRetry(), other kinds may be tried again.
                LiveStreamerError::publish(ps ? masked(ps->description) : localized("stream.error.failed_publish_check_key")),
                publishFailureKind(ps)};
        return std::nullopt;
    } catch (...) {
        return mapThrownError(std::current_exception());
    }
}

LiveStreamer::StartFailure LiveStreamer::mapThrownError(const std::exception_ptr& error) const
{
    std::string description = "Unknown error";
    RtmpFailureKind kind = RtmpFailureKind::unclassified;
    // Rethrowing lets the catch clauses sort the error by type. The specific types come ahead of
    // std::exception, whose clause would otherwise take those derived from it and lose their kind.
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError& e) {
        kind = RtmpFailureKind::timedOut;
        description = e.what();
    } catch (const RtmpClientError& e) {
        kind = e.kind();
        description = e.what();
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
    }
    // An error the client could not classify still counts as a timeout when
    // its own (untranslated) description says so.
    if (kind == RtmpFailureKind::unclassified && contains(lowercased(description), "timed out"))
        kind = RtmpFailureKind::timedOut;
    // Timeouts get a fixed localized message and the original description is dropped. An
    // unclassified "Operation Timed Out" ends up here as well, since the search above is done on
    // lowercased text.
    if (kind == RtmpFailureKind::timedOut)
        return {LiveStreamerError::publish(localized("stream.error.timeout")), kind};
    return {LiveStreamerError::publish(localized("stream.error.could_not_start", {masked(description)})), kind};
}

bool LiveStreamer::shouldRetry(const StartFailure& failure, std::int64_t attempt) const
{
    const RetryPolicy& policy = options_.retryPolicy;
    // Attempts count from 0, so maxRetries is the number of tries after the first. With maxRetries
    // 3, failures of attempts 0, 1 and 2 may be retried and attempt 3 is the last, making four
    // connects in all.
    if (!policy.isEnabled || attempt >= policy.maxRetries)
        return false;
    // Decided on the kind alone: the message may be the server's or a
    // translation, and sending a refused key again cannot help.
    switch (failure.kind) {
    case RtmpFailureKind::refusedKey:
    case RtmpFailureKind::badName:
    case RtmpFailureKind::invalidUrl: return false;
    case RtmpFailureKind::unclassified:
    case RtmpFailureKind::unreachable:
    case RtmpFailureKind::tls:
    case RtmpFailureKind::timedOut:
    case RtmpFailureKind::closed:
    case RtmpFailureKind::protocol:
    case RtmpFailureKind::cancelled:
    case RtmpFailureKind::rejected: return true;
    }
    // Reached just for a value outside the enumerators listed above. The switch has no default, so
    // a compiler that warns about unhandled enumerators points here when a new kind is added.
    return false;
}

// Each close has its own try block so that an exception from the stream does not keep the
// connection from being closed. Both a failed attempt and stop() end up here, and neither has use
// for the error.
void LiveStreamer::closeSession()
{
    try {
        stream_->close();
    } catch (...) {
    }
    try {
        connection_->close();
    } catch (...) {
    }
}

// Returns true when start() should make another attempt. The cycle is tested again after each step
// that takes time, because a stop or a status error may have ended it meanwhile.
bool LiveStreamer::handleStartFailure(const StartFailure& failure, std::int64_t attempt, const CycleTicket& ticket)
{
    const LiveStreamerError& error = failure.error;
    auto current = [&] { return ingestionQueue_->sync([&] { return isCycleCurrent(ticket.id); }); };
    if (!current())
        return false;
    log::error(kLog, "Start/publish failure attempt=%ld state=%{public}s kind=%{public}s", attempt + 1, error.message,
               rtmpFailureKindName(failure.kind));
    // The half-open session is closed before any retry, so the next attempt starts from a closed
    // connection and stream.
    closeSession();
    if (!current())
        return false;

    if (shouldRetry(failure, attempt) && !ticket.stop.stop_requested()) {
        const double delay = options_.retryPolicy.retryDelaySeconds(attempt, options_.jitterDraw);
        log::notice(kLog, "Scheduling retry in %fs", delay);
        // A stop wakes this sleep early. The check after it then finds a changed cycle ID, so the
        // loop ends instead of connecting again.
        sleepFor(delay, ticket.stop);
        return current();
    }

    ErrorHandler handler;
    // Test, state change and handler copy form one step. If a stop or a status error got in first,
    // nothing is recorded and no second error is delivered from here. The delivery itself follows
    // outside the queue.
    const bool recorded = ingestionQueue_->sync([&] {
        if (!isCycleCurrent(ticket.id))
            return false;
        setFailed(error, "start failed");
        handler = onError_;
        return true;
    });
    if (recorded)
        deliver(std::move(handler), error);
    return false;
}

// ---------------------------------------------------------------------------
// Stop, reads, handler

void LiveStreamer::stop()
{
    bool wasPublishing = false;
    // Claims the stop in a single step: a second stop() during the first, or one while idle,
    // returns at once. The publishing flag is read before the transition, because only a live
    // broadcast has media worth flushing.
    const bool accepted = ingestionQueue_->sync([&] {
        if (state_.is(StreamingState::Case::stopping) || state_.is(StreamingState::Case::idle))
            return false;
        wasPublishing = state_.is(StreamingState::Case::publishing);
        // A new ID makes the checks in the start loop, telemetry and pending metadata fail, even
        // for work that is already queued and looks at no stop token.
        currentCycleID_ = freshCycleID();
        cycleStop_.request_stop();
        transition(StreamingState::stopping(), "stop requested");
        telemetryStop_.request_stop();
        return true;
    });
    if (!accepted)
        return;

    // Keep sending what is queued for a while: the drain empties the ring
    // buffers (new media is refused from now on), then the client its backlog.
    if (wasPublishing && options_.stopFlushSeconds > 0) {
        // One deadline covers both waits. With stopFlushSeconds at 2 and a drain that takes 0.5
        // seconds, the client's flush gets about 1.5; if the drain uses up everything, flush gets
        // 0.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.stopFlushSeconds);
        while (ingestionQueue_->sync([this] { return drainTaskActive_; }) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (!stream_->flush(std::max(0.0, left)))
            log::error(kLog, "Stopping with media still unsent after %fs", options_.stopFlushSeconds);
    }

    ingestionQueue_->sync([this] {
        // Take the drain task and cancel it; what it did not send is counted.
        drainTaskActive_ = false;
        ++drainGeneration_;
        // Taken before resetIngest() clears the counters. After a failure the discarded counts are
        // 0, since setFailed() has already emptied both buffers.
        Snapshot last = takeSnapshot();
        last.discardedAtStopVideo = videoQueue_.count();
        last.discardedAtStopAudio = audioQueue_.count();
        lastSession_ = last;
        if (last.discardedAtStopVideo > 0 || last.discardedAtStopAudio > 0)
            log::error(kLog, "Discarded at stop video=%ld audio=%ld", last.discardedAtStopVideo, last.discardedAtStopAudio);
    });
    closeSession();
    ingestionQueue_->sync([this] {
        // What the close still wrote to the socket (a backlog the flush did
        // not see through) counts as sent: the totals are what reached it.
        if (lastSession_) {
            const auto delivery = stream_->delivery();
            lastSession_->videoSent = delivery.videoSent;
            lastSession_->audioSent = delivery.audioSent;
            lastSession_->audioSecondsSent = delivery.audioSecondsSent;
            lastSession_->networkDroppedVideoCount = delivery.videoDropped;
            lastSession_->networkDroppedAudioCount = delivery.audioDropped;
        }
        // Idle is set last, after the close: start() is refused while the state is stopping, so a
        // new session can't begin on a connection still being closed.
        resetIngest();
        transition(StreamingState::idle(), "stop completed");
    });
    log::notice(kLog, "Publishing stopped");
}

bool LiveStreamer::isPublishing() const
{
    // The answer may be out of date a moment later, so it serves as an early filter.
    // enqueueVideo() and enqueueAudio() test the real state again on the ingestion queue.
    return stateMirror_.load(std::memory_order_acquire) == StreamingState::Case::publishing;
}

StreamingState LiveStreamer::state() const
{
    return ingestionQueue_->sync([this] { return state_; });
}

void LiveStreamer::setOnError(ErrorHandler handler)
{
    ingestionQueue_->sync([&] { onError_ = std::move(handler); });
}

// On the ingestion queue; the client's counts are read without waiting.
LiveStreamer::Snapshot LiveStreamer::takeSnapshot() const
{
    Snapshot r;
    r.state = state_;
    r.videoQueued = videoQueue_.count();
    r.audioQueued = audioQueue_.count();
    r.vCount = vCount_;
    r.droppedVideoCount = droppedVideoCount_;
    r.droppedAudioCount = droppedAudioCount_;
    r.metaSent = metaSent_;
    r.drainTaskActive = drainTaskActive_;
    const auto delivery = stream_->delivery();
    r.videoSent = delivery.videoSent;
    r.audioSent = delivery.audioSent;
    r.audioSecondsSent = delivery.audioSecondsSent;
    r.networkDroppedVideoCount = delivery.videoDropped;
    r.networkDroppedAudioCount = delivery.audioDropped;
    // Size and pool belong to configMutex_, not to the ingestion queue. This thread takes the lock
    // while on that queue, so code holding the lock must never wait for the queue, or the two
    // would deadlock.
    std::lock_guard lock(configMutex_);
    r.width = static_cast<int>(width_);
    r.height = static_cast<int>(height_);
    return r;
}

LiveStreamer::Snapshot LiveStreamer::snapshot() const
{
    return ingestionQueue_->sync([this] { return takeSnapshot(); });
}

LiveStreamer::Snapshot LiveStreamer::lastSession() const
{
    // Before the first completed drain of a stop there is no record, and the current figures are
    // returned instead.
    return ingestionQueue_->sync([this] { return lastSession_ ? *lastSession_ : takeSnapshot(); });
}

// ---------------------------------------------------------------------------
// Status observers (status queue)

void LiveStreamer::handleStatus(Observed source, const RtmpStatus& status)
{
    const bool isConnection = source == Observed::connection;
    log::info(kLog, isConnection ? "Conn status code=%{public}s level=%{public}s" : "Stream status code=%{public}s level=%{public}s",
              status.code, status.level);

    // Events outside connecting and publishing are dropped. This keeps a closed status caused by
    // our own teardown in stop() from being reported as an error.
    const bool active = ingestionQueue_->sync([this] {
        return state_.is(StreamingState::Case::connecting) || state_.is(StreamingState::Case::publishing);
    });
    if (!active)
        return;

    // Records a failure and delivers it if it was recorded. With onlyWhenNotPublishing set, the
    // event counts as a failure just until publish is acknowledged.
    auto record = [this](const LiveStreamerError& error, const char* reason, bool onlyWhenNotPublishing) {
        ErrorHandler handler;
        const bool recorded = ingestionQueue_->sync([&] {
            // A stop that came in since the event was read wins: nothing to record.
            if (state_.is(StreamingState::Case::stopping) || state_.is(StreamingState::Case::idle))
                return false;
            if (onlyWhenNotPublishing && state_.is(StreamingState::Case::publishing))
                return false;
            setFailed(error, reason);
            handler = onError_;
            return true;
        });
        if (recorded)
            deliver(std::move(handler), error);
    };

    if (lowercased(status.level) == "error") {
        const std::string prefix = isConnection ? "Connection error" : "Stream error";
        const std::string message = status.description.empty() ? prefix : prefix + ": " + masked(status.description);
        record(LiveStreamerError::runtime(message), isConnection ? "connection status error" : "stream status error",
               false);
    }

    if (isConnection) {
        if (status.code == "NetConnection.Connect.Closed")
            record(LiveStreamerError::connect("Connection closed by server. Check your stream key and try again."),
                   "connect closed", true);
    } else if (status.code == "NetStream.Publish.BadName" || status.code == "NetStream.Publish.Denied") {
        const std::string message =
            status.description.empty() ? std::string("Publish denied (bad stream key).") : masked(status.description);
        record(LiveStreamerError::publish(message), "publish denied", false);
    }
}

// ---------------------------------------------------------------------------
// Configuration

void LiveStreamer::configure(double width, double height, std::int64_t videoBitrateBps)
{
    // The finiteness tests matter because NaN makes every comparison false and would slip past the
    // range checks, and converting it to an integer is undefined. A rejected call leaves the
    // earlier configuration in place.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 2 || height < 2 || width > kMaxDimension
        || height > kMaxDimension || videoBitrateBps <= 0) {
        log::error(kLog, "Ignoring configure with size=%fx%f bitrate=%ld", width, height, videoBitrateBps);
        return;
    }
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);

    AudioEncoderSettings audio;
    {
        std::lock_guard lock(configMutex_);
        configuredVideoBitrate_ = videoBitrateBps;
        configuredAudioBitrate_ = 128000;
        configuredAudioSampleRate_ = 44100.0;
        configuredAudioChannels_ = 1;
        // The pool is rebuilt for a new size or on the first call; a change of bitrate alone keeps
        // it and its buffers.
        if (w != width_ || h != height_ || !pool_) {
            width_ = w;
            height_ = h;
            // The ring buffer, not the pool, decides which frames go when the
            // encoder or the network falls behind: the pool may lend one
            // buffer per queued frame plus the few being rendered or encoded.
            const std::int64_t frameBytes = w * h * 3 / 2;
            // NV12 takes one and a half bytes per pixel, so a 1920x1080 picture is 1920 * 1080 * 3
            // / 2 = 3,110,400 bytes. The limit is how many of those fit the budget, but at least 8
            // even when that exceeds it. kVideoQueueCapacity must not be below 8, as std::clamp
            // needs its bounds in order.
            videoQueueLimit_ = std::clamp<std::int64_t>(kVideoQueueBudgetBytes / std::max<std::int64_t>(frameBytes, 1), 8,
                                                        kVideoQueueCapacity);
            pool_ = std::make_shared<PixelBufferPool>(PixelFormat::nv12, static_cast<int>(w), static_cast<int>(h),
                                                      static_cast<int>(videoQueueLimit_) + kPoolMinimumBufferCount);
            log::notice(kLog, "Pool init %ldx%ld", w, h);
        }
        audio.bitrateBps = configuredAudioBitrate_;
        audio.sampleRate = configuredAudioSampleRate_;
        audio.channels = static_cast<int>(configuredAudioChannels_);
    }

    VideoEncoderSettings video;
    video.width = static_cast<int>(w);
    video.height = static_cast<int>(h);
    video.bitrateBps = videoBitrateBps;
    video.frameRate = static_cast<int>(kFrameRate);
    video.constantBitRate = options_.constantBitRate;
    // The stream is called after configMutex_ is released, so engine threads fetching the pool
    // don't wait on the encoder setup. Video and audio are tried separately: an error in one is
    // logged and the other is still applied.
    try {
        stream_->setVideoSettings(video);
        log::notice(kLog, "Video configured bitrate=%ldkbps size=%ldx%ld", videoBitrateBps / 1000, w, h);
    } catch (const std::exception& e) {
        log::error(kLog, "setVideoSettings failed: %{public}s", e.what());
    }
    try {
        stream_->setAudioSettings(audio);
        log::notice(kLog, "Audio configured bitrate=%ldkbps sampleRate=%ld", audio.bitrateBps / 1000,
                    static_cast<std::int64_t>(audio.sampleRate));
    } catch (const std::exception& e) {
        log::error(kLog, "setAudioSettings failed: %{public}s", e.what());
    }
}

DataMessageEcmaArray LiveStreamer::metadata() const
{
    // All values are read under one lock, so they come from the same configure() call. Bitrates
    // are stored in bits per second and sent in kilobits: 4,500,000 becomes 4500.
    std::lock_guard lock(configMutex_);
    return {
        {"duration", std::int64_t{0}},
        {"width", width_},
        {"height", height_},
        {"videocodecid", std::int64_t{7}},
        {"videodatarate", configuredVideoBitrate_ / 1000},
        {"framerate", kFrameRate},
        {"audiocodecid", std::int64_t{10}},
        {"audiodatarate", configuredAudioBitrate_ / 1000},
        {"audiosamplerate", configuredAudioSampleRate_},
        {"stereo", configuredAudioChannels_ == 2},
    };
}

// ---------------------------------------------------------------------------
// Sink operations (engine threads)

void LiveStreamer::appendComposedFrame(const FrameRenderer& render, MediaTime pts)
{
    // Tested first so that nothing is rendered while no broadcast is live. Rendering happens on
    // the calling engine thread; the ingestion queue receives the finished picture.
    if (!render || !isPublishing())
        return;
    std::shared_ptr<PixelBufferPool> pool;
    {
        std::lock_guard lock(configMutex_);
        // Copying the pointer under the lock keeps this pool alive through the render even if
        // configure() replaces it meanwhile.
        pool = pool_;
    }
    if (!pool || !pts.isValid())
        return;
    // No buffer, or a render that returns false, skips the frame. Such a frame never reaches
    // enqueueVideo(), so it shows up neither in vCount_ nor in droppedVideoCount_.
    PixelBufferRef buffer = pool->acquire();
    if (!buffer || !render(*buffer))
        return;

    VideoSample sample;
    sample.buffer = std::move(buffer);
    sample.presentationTime = pts;
    sample.decodeTime = pts;
    sample.colour.fullRange = useFullRangeNV12;
    ingestionQueue_->async([weak = weakSelf_, sample = std::move(sample)]() mutable {
        if (auto self = weak.lock())
            self->enqueueVideo(std::move(sample));
    });
}

void LiveStreamer::appendAudio(const AudioChunk& chunk)
{
    if (!isPublishing())
        return;
    const int frames = chunk.frameCount();
    if (chunk.channels < 1 || chunk.sampleRate < 1 || frames < 1 || !chunk.pts.isValid())
        return;
    // Host time of the first sample in nanoseconds; times before the clock's
    // origin clamp to 0 rather than wrapping.
    const double nanos = chunk.pts.seconds() * 1e9;
    AudioPacket packet;
    // A start at 2.5 seconds becomes 2,500,000,000 ns. Converting a double beyond the range of
    // uint64_t is undefined, so values from 1.8e19 up are capped at 18,000,000,000,000,000,000,
    // just under the type's maximum of about 1.845e19.
    packet.whenHostTimeNs = nanos > 0 ? (nanos >= 1.8e19 ? std::uint64_t{18000000000000000000ull}
                                                         : static_cast<std::uint64_t>(nanos))
                                      : 0;
    // The chunk is copied because the caller's reference need not outlive this call, while the
    // packet waits in the queue.
    packet.buffer = std::make_shared<const AudioChunk>(chunk);
    ingestionQueue_->async([weak = weakSelf_, packet = std::move(packet)]() mutable {
        if (auto self = weak.lock())
            self->enqueueAudio(std::move(packet));
    });
}

void LiveStreamer::enqueueVideo(VideoSample sample)
{
    // The state may have changed since the frame was rendered; this check on the ingestion queue
    // is the one that decides.
    if (!state_.is(StreamingState::Case::publishing))
        return;
    if (!firstVideoPTS_) {
        // Usually does nothing, because the metadata went out when publish was acknowledged. If
        // that send failed and cleared metaSent_, the first picture triggers another try.
        firstVideoPTS_ = sample.presentationTime;
        sendMetadata("firstVideoFrame", currentCycleID_);
    }
    ++vCount_;
    std::int64_t limit;
    {
        std::lock_guard lock(configMutex_);
        limit = videoQueueLimit_;
    }
    // push() reports whether the full ring had to give something up. The loop then applies the
    // byte limit: with a limit of 8, a ninth picture pushes out the oldest. The limit is read anew
    // for each frame, as configure() can change it during a broadcast.
    bool dropped = videoQueue_.push(std::move(sample));
    // Past the byte budget the oldest picture goes too; raw pictures can be
    // skipped anywhere without breaking the encoded stream.
    for (; videoQueue_.count() > limit; dropped = true)
        videoQueue_.pop();
    if (dropped) {
        ++droppedVideoCount_;
        if (droppedVideoCount_ % 30 == 0)
            log::error(kLog, "Dropping video frames due to backpressure totalDropped=%ld", droppedVideoCount_);
    }
    ensureDrainTask();
}

void LiveStreamer::enqueueAudio(AudioPacket packet)
{
    if (!state_.is(StreamingState::Case::publishing))
        return;
    // Audio has no byte budget of its own; packets are lost just when the ring itself is full.
    if (audioQueue_.push(std::move(packet))) {
        ++droppedAudioCount_;
        if (droppedAudioCount_ % 60 == 0)
            log::error(kLog, "Dropping audio packets due to backpressure totalDropped=%ld", droppedAudioCount_);
    }
    ensureDrainTask();
}

// ---------------------------------------------------------------------------
// Drain task (send queue)
//
// One drain task exists while there is something to send. Each step takes one
// item on the ingestion queue, the older of the two buffers' heads by capture
// time (video first on a tie), and appends it off that queue, then queues the
// next step, so metadata sends interleave with media and the server gets
// audio and video in time order whatever the encoder's pace. The step that finds both buffers empty clears the
// task's flag in the same ingestion-queue step: an item pushed just after that
// sees no task and starts one, so nothing is left waiting for the next push.
// A stop bumps the generation, which cancels the running task.

void LiveStreamer::ensureDrainTask()
{
    if (drainTaskActive_)
        return;
    drainTaskActive_ = true;
    // The new number shuts out steps left over from a cancelled task: they still carry the old
    // generation and end without taking an item.
    const std::uint64_t generation = ++drainGeneration_;
    sendQueue_->async([weak = weakSelf_, generation] { drainStep(weak, generation); });
}

void LiveStreamer::drainStep(const std::weak_ptr<LiveStreamer>& weak, std::uint64_t generation)
{
    // The strong reference lasts for this one step. Between steps the queue holds a weak pointer,
    // so a pending drain does not keep the streamer alive.
    auto self = weak.lock();
    if (!self)
        return;
    std::optional<VideoSample> video;
    std::optional<AudioPacket> audio;
    const bool haveItem = self->ingestionQueue_->sync([&] {
        if (!self->drainTaskActive_ || self->drainGeneration_ != generation)
            return false; // cancelled
        const VideoSample* nextVideo = self->videoQueue_.front();
        const AudioPacket* nextAudio = self->audioQueue_.front();
        // Times are compared in nanoseconds. Video at 2.0 seconds is 2,000,000,000, so audio
        // stamped 1,990,000,000 goes first, and at equal stamps video does. With no video waiting
        // the audio branch runs, and it yields nothing when that buffer is empty too.
        if (nextVideo
            && (!nextAudio || nextVideo->presentationTime.seconds() * 1e9 <= static_cast<double>(nextAudio->whenHostTimeNs)))
            video = self->videoQueue_.pop();
        else
            audio = self->audioQueue_.pop();
        if (!video && !audio) {
            self->drainTaskActive_ = false;
            return false;
        }
        return true;
    });
    if (!haveItem)
        return;
    // An exception is swallowed so that the next step is still queued; letting it out would end
    // the task with drainTaskActive_ set, and no later push would start another.
    try {
        if (video)
            self->stream_->appendVideo(*video);
        else
            self->stream_->appendAudio(*audio);
    } catch (...) {
        // The append operations report nothing; an encoder error is the client's to log.
    }
    self->sendQueue_->async([weak, generation] { drainStep(weak, generation); });
}

// ---------------------------------------------------------------------------
// Metadata and telemetry

void LiveStreamer::sendMetadata(const char* cause, std::uint64_t cycle)
{
    if (currentCycleID_ != cycle || !state_.is(StreamingState::Case::publishing) || metaSent_)
        return;
    // Set before the message is sent, so a second request in the meantime doesn't queue a
    // duplicate. The values are taken now too, and a configure() made while the message waits is
    // not reflected in it.
    metaSent_ = true;
    DataMessageEcmaArray values = metadata();
    sendQueue_->async([weak = weakSelf_, cycle, cause = std::string(cause), values = std::move(values)] {
        auto self = weak.lock();
        if (!self)
            return;
        // The broadcast may have ended while this waited behind media on the send queue, so the
        // cycle is tested again just before sending.
        const bool live = self->ingestionQueue_->sync([&] {
            return self->currentCycleID_ == cycle && self->state_.is(StreamingState::Case::publishing);
        });
        if (!live)
            return;
        try {
            self->stream_->sendDataMessage("@setDataFrame", {std::string("onMetaData"), values}, true);
            log::info(kLog, "Metadata sent cause=%{public}s", cause);
        } catch (const std::exception& e) {
            // Clears the flag so a later request can try again. The cycle test keeps a late
            // failure from touching the flag of a newer broadcast.
            self->ingestionQueue_->async([weak, cycle] {
                if (auto s = weak.lock(); s && s->currentCycleID_ == cycle)
                    s->metaSent_ = false;
            });
            log::error(kLog, "Metadata send failed: %{public}s", e.what());
        }
    });
}

void LiveStreamer::startTelemetry(std::uint64_t cycle)
{
    // The telemetry queue is serial and a loop occupies it for as long as it runs, so the previous
    // loop has to be told to stop or the new one would wait behind it.
    telemetryStop_.request_stop();
    telemetryStop_ = std::stop_source();
    telemetryQueue_->async([weak = weakSelf_, cycle, stop = telemetryStop_.get_token(),
                            interval = options_.telemetryIntervalSeconds] { telemetryLoop(weak, cycle, stop, interval); });
}

void LiveStreamer::telemetryLoop(const std::weak_ptr<LiveStreamer>& weak, std::uint64_t cycle, std::stop_token stop,
                                 double intervalSeconds)
{
    // Needed besides the stop token: setFailed() doesn't request a telemetry stop, so after a
    // failure the loop ends through this check, at the latest when the current interval is over.
    auto stillLive = [&] {
        auto self = weak.lock();
        return self && self->ingestionQueue_->sync([&] {
            return self->currentCycleID_ == cycle && self->state_.is(StreamingState::Case::publishing);
        });
    };
    while (!stop.stop_requested() && stillLive()) {
        sleepFor(intervalSeconds, stop);
        if (stop.stop_requested() || !stillLive())
            return;
        // Held for the rest of this round and released before the next sleep, so the streamer can
        // be destroyed while the loop waits.
        auto self = weak.lock();
        if (!self)
            return;
        const std::uint16_t fps = self->stream_->currentFps();
        const bool connected = self->connection_->isConnected();
        struct Counts {
            std::int64_t frames, dropV, dropA;
            const char* state;
        };
        // Read in one ingestion-queue step so the counts and the state in a log line belong to the
        // same moment.
        const Counts c = self->ingestionQueue_->sync([&] {
            return Counts{self->vCount_, self->droppedVideoCount_, self->droppedAudioCount_, self->state_.name()};
        });
        log::info(kLog, "Telemetry state=%{public}s connected=%{bool}d fps=%hu frames=%ld dropV=%ld dropA=%ld", c.state,
                  connected, fps, c.frames, c.dropV, c.dropA);
    }
}

} // namespace kestrel
