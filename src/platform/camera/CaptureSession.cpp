/*
 * Runs a graph of camera and microphone inputs wired to outputs, and keeps its devices going.
 * Frames and chunks go from a source's observer straight to the connection's output, without
 * taking the session's mutex. Source events go to the interruption tracker and to Recovery, whose
 * thread restarts devices and asks the session through callbacks whether an input is still wanted.
 * `wantsRunning_` records that the owner asked for running, `running_` that a device started. The
 * session may call Recovery with its own mutex held, so Recovery must not hold its mutex while
 * calling back. Devices are started and stopped with the session's mutex released.
 */
#include "platform/camera/CaptureSession.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/lifecycle/CaptureSessionInterruptions.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

namespace kestrel {

namespace {

using Clock = std::chrono::steady_clock;

// This and the helpers below treat an input without a camera as a microphone, the same choice
// `mediaType()` makes, so an input must hold one of the two.
SourceStatus startDevice(const CaptureDeviceInput& input)
{
    return input.camera() ? input.camera()->start() : input.microphone()->start();
}

void stopDevice(const CaptureDeviceInput& input)
{
    if (input.camera())
        input.camera()->stop();
    else
        input.microphone()->stop();
}

const std::string& deviceName(const CaptureDeviceInput& input)
{
    return input.camera() ? input.camera()->localizedName() : input.microphone()->localizedName();
}

bool isPresent(const CaptureDeviceInput& input)
{
    return input.camera() ? input.camera()->isPresent() : input.microphone()->isPresent();
}

bool reconnects(const CaptureDeviceInput& input)
{
    return input.camera() ? input.camera()->reconnects() : input.microphone()->reconnects();
}

Clock::time_point lastDelivery(const CaptureDeviceInput& input)
{
    return input.camera() ? input.camera()->lastDelivery() : input.microphone()->lastDelivery();
}

// A device start on a thread of its own. One that has not answered by its
// deadline is reported as failed; should it succeed later the device runs,
// and the next start or stop of the input (serialised with it by the source)
// finds it running.
class PendingStart {
public:
    // The thread is detached because a device that hangs in its start could not be joined. It
    // holds its own references to the input and the state, so a late answer still has somewhere to
    // go after this object is destroyed.
    explicit PendingStart(std::shared_ptr<CaptureDeviceInput> input)
        : input_(std::move(input))
        , state_(std::make_shared<State>())
    {
        std::thread([input = input_, state = state_] {
            auto status = startDevice(*input);
            std::lock_guard lock(state->mutex);
            state->status = std::move(status);
            state->done.notify_all();
        }).detach();
    }

    // `deadline` ends the wait; `timeout` only supplies the number in the error text, so 1500 ms
    // reads as "1.5 s".
    SourceStatus wait(Clock::time_point deadline, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(state_->mutex);
        // The predicate is checked even when the deadline has already passed, so a device that
        // answered in time is reported correctly although its turn to be waited for comes late.
        if (state_->done.wait_until(lock, deadline, [&] { return state_->status.has_value(); }))
            return *state_->status;
        const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout).count();
        char text[64];
        std::snprintf(text, sizeof text, "%g", seconds);
        return SourceStatus::failure(deviceName(*input_) + " did not start within " + text + " s");
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        // Empty until the device has answered. Success is itself a status with an empty error, so
        // the optional is what tells "no answer yet" from "started".
        std::optional<SourceStatus> status;
    };
    std::shared_ptr<CaptureDeviceInput> input_;
    std::shared_ptr<State> state_;
};

// Blocks the caller for at most about `timeout`; the temporary goes away afterwards while its
// thread may still be busy with the device.
SourceStatus startWithin(const std::shared_ptr<CaptureDeviceInput>& input, std::chrono::milliseconds timeout)
{
    return PendingStart(input).wait(Clock::now() + timeout, timeout);
}

} // namespace

// Starts inputs again that failed, stopped delivering or left, while the
// session runs: on its own thread, one attempt at a time, each after a delay
// that doubles from the first to the longest. An input whose device is gone
// waits for it to come back, which starts the delays over.
class CaptureSession::Recovery {
public:
    using Wanted = std::function<bool(const std::shared_ptr<CaptureDeviceInput>&)>;

    // `wanted`: whether the session still wants the input to run; `started`:
    // one of them runs again.
    Recovery(Options options, Wanted wanted, std::function<void()> started)
        : options_(options)
        , wanted_(std::move(wanted))
        , started_(std::move(started))
        , thread_([this] { run(); })
    {
    }

    ~Recovery()
    {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so that the thread cannot miss it between testing the flag and
            // going to sleep.
            stopping_ = true;
        }
        wake_.notify_all();
        // Waits for an attempt in progress to finish. Its callbacks lock the session's mutex, so
        // the caller must not hold that mutex here.
        thread_.join();
    }

    // The input failed to start or stopped delivering: try it again after
    // the current delay, or once it is back when its device is gone.
    void failed(const std::shared_ptr<CaptureDeviceInput>& input) { mark(input, !isPresent(*input)); }
    // The device left the system: no attempts until it is back.
    void gone(const std::shared_ptr<CaptureDeviceInput>& input) { mark(input, true); }

    // The device is back (or delivers again): the delays start over, and an
    // input that waits for it is tried after the first.
    void back(const std::shared_ptr<CaptureDeviceInput>& input)
    {
        // An input without an entry has nothing to recover and is ignored. An attempt already
        // scheduled for a present device keeps its time, and only the delay after it is shortened.
        std::lock_guard lock(mutex_);
        auto found = entries_.find(input->uniqueId());
        if (found == entries_.end())
            return;
        auto& entry = found->second;
        entry.delay = options_.firstRetryDelay;
        if (entry.gone) {
            // `scheduled` is already true for an entry that is gone, so clearing `gone` and
            // setting a real due time is enough for `run()` to pick it up.
            entry.gone = false;
            entry.due = Clock::now() + entry.delay;
        }
        wake_.notify_all();
    }

    // Also covers an attempt in progress: `run()` looks the id up again afterwards and drops the
    // result when the entry is no longer there.
    void forget(const std::string& id)
    {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    }

    RecoveryCounts counts() const
    {
        std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    void mark(const std::shared_ptr<CaptureDeviceInput>& input, bool gone)
    {
        // A device that does not reconnect gets no entry, so it is not tried again.
        if (!reconnects(*input))
            return;
        std::lock_guard lock(mutex_);
        auto& entry = entries_[input->uniqueId()];
        entry.input = input;
        // Zero marks a new entry. An older one keeps the delay it has grown to, so a device that
        // keeps failing soon after each restart is tried less and less often.
        if (entry.delay.count() == 0)
            entry.delay = options_.firstRetryDelay;
        entry.gone = gone;
        entry.failedAt = Clock::now();
        if (gone) {
            entry.scheduled = true;
            // The far end of the clock stands for "no time set"; `back()` replaces it when the
            // device returns.
            entry.due = Clock::time_point::max();
        } else if (!entry.scheduled || entry.due == Clock::time_point::max()) {
            entry.scheduled = true;
            // Reached only when no timed attempt is pending. Repeated failure reports therefore do
            // not push an attempt further away: with one due in 2 s, a second report leaves it due
            // in 2 s.
            entry.due = Clock::now() + entry.delay;
        }
        wake_.notify_all();
    }

    // The recovery state of one input. It outlives a successful restart, because the grown delay
    // has to be remembered in case the device fails again.
    struct Entry {
        // Weak, so that waiting for a retry does not keep a removed input and its device alive.
        // When it has expired, `run()` erases the entry.
        std::weak_ptr<CaptureDeviceInput> input;
        std::chrono::milliseconds delay{0};
        Clock::time_point due = Clock::time_point::max();
        bool scheduled = false; // an attempt is due (or waits for the device)
        bool gone = false;
        Clock::time_point failedAt{}; // when it last failed, stopped or left
    };

    // Picks the scheduled entry with the earliest due time, sleeps until then, and makes the
    // attempt with the lock released. Each wake-up scans again from the start, so new entries,
    // changed times and spurious wake-ups need no separate handling.
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            auto next = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->second.scheduled && !it->second.gone && (next == entries_.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == entries_.end()) {
                // With nothing to time, for example when each scheduled entry waits for its device
                // to return, only a notification from `mark()`, `back()` or the destructor moves
                // the loop on.
                wake_.wait(lock);
                continue;
            }
            if (next->second.due > Clock::now()) {
                wake_.wait_until(lock, next->second.due);
                continue;
            }
            // Copied because the entry can be erased once the lock is released, which would leave
            // `next` dangling.
            const std::string id = next->first;
            auto input = next->second.input.lock();
            const auto failedAt = next->second.failedAt;
            // Cleared before unlocking, so that finding it set after the attempt means a new
            // failure was reported meanwhile; that newer schedule is then kept.
            next->second.scheduled = false;
            lock.unlock();

            // At most one of `attempted`, `absent` and `deliversAgain` becomes true; all stay
            // false when the input has gone or is no longer wanted. `started` implies `attempted`.
            bool attempted = false;
            bool started = false;
            bool absent = false;
            bool deliversAgain = false;
            if (input && wanted_(input)) {
                if (!isPresent(*input)) {
                    absent = true;
                } else if (lastDelivery(*input) > failedAt) {
                    // It delivers again by itself (its stream was taken up
                    // again): a restart would only interrupt it.
                    deliversAgain = true;
                    log::notice(log::Category::capture, "Capture device %{public}s delivers again", id);
                } else {
                    attempted = true;
                    // A device that stopped delivering still counts as running: stop it first.
                    stopDevice(*input);
                    // A device can outlast this timeout and start later. The attempt still counts
                    // as failed, and the next one finds the device running or sees that it
                    // delivers again.
                    const auto status = startWithin(input, options_.startTimeout);
                    // The session can be stopped, or the input removed, while the start is under
                    // way, and that stop may have come before the device was up. Hence `wanted_`
                    // is asked a second time.
                    started = static_cast<bool>(status);
                    if (started && !wanted_(input))
                        stopDevice(*input); // the session stopped meanwhile
                    else if (started)
                        started_();
                    if (started)
                        log::notice(log::Category::capture, "Capture device %{public}s started again", id);
                    else
                        log::notice(log::Category::capture, "Capture device %{public}s did not start again: %{public}s", id,
                                    status.error);
                }
            }

            // Asked before taking the lock: the session calls in here with its own held.
            const bool stillWanted = input && wanted_(input);
            lock.lock();
            // Counted before the entry is looked up, so an attempt on an input removed meanwhile
            // is still included.
            counts_.attempts += attempted ? 1 : 0;
            counts_.successes += started ? 1 : 0;
            auto entry = entries_.find(id);
            if (entry == entries_.end())
                continue;
            if (!stillWanted) {
                entries_.erase(entry); // the session stopped, or the input was removed
            } else if (absent) {
                // The due time left here is in the past, but `run()` skips entries that are gone,
                // and `back()` sets a new time.
                entry->second.gone = true;
                entry->second.scheduled = true;
            } else if (deliversAgain) {
                // No new attempt is scheduled; the entry stays idle until the next failure, which
                // then waits only the first delay.
                entry->second.delay = options_.firstRetryDelay;
            } else if (!started && !entry->second.scheduled) {
                // With a first delay of 500 ms and a longest of 4 s, for example, the attempts
                // that keep failing are spaced 500 ms, 1 s, 2 s, 4 s, and 4 s from then on. The
                // inner `max` keeps the result from dropping below the first delay.
                entry->second.delay = std::min(options_.longestRetryDelay, std::max(options_.firstRetryDelay, entry->second.delay * 2));
                entry->second.scheduled = true;
                entry->second.due = Clock::now() + entry->second.delay;
            } else if (started) {
                // Should it fail again soon, the next attempt waits longer;
                // a device that is back starts the delays over.
                entry->second.delay = std::min(options_.longestRetryDelay, std::max(options_.firstRetryDelay, entry->second.delay * 2));
            }
        }
    }

    const Options options_;
    const Wanted wanted_;
    const std::function<void()> started_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Keyed by the device's unique id, which `canAddInput()` keeps distinct among the session's
    // inputs.
    std::map<std::string, Entry> entries_;
    RecoveryCounts counts_;
    bool stopping_ = false;
    // Declared last: members are initialised in order of declaration, and `run()` uses the others
    // as soon as the thread starts.
    std::thread thread_;
};

CaptureSession::CaptureSession(Kind kind)
    : CaptureSession(kind, Options{})
{
}

CaptureSession::CaptureSession(Kind kind, Options options)
    : kind_(kind)
    , options_(options)
    , interruptions_(std::make_shared<CaptureSessionInterruptions>(this, NotificationCenter::shared()))
{
    // The new thread finds no entries and sleeps, so neither callback runs before an input has
    // been reported. Recovery has to exist before the first `watch()`, which takes a weak
    // reference to it.
    recovery_ = std::make_shared<Recovery>(
        options_,
        [this](const std::shared_ptr<CaptureDeviceInput>& input) {
            // Being in `inputs_` matters as well as the flag: an input can be removed while the
            // session goes on running.
            std::lock_guard lock(mutex_);
            return wantsRunning_ && std::find(inputs_.begin(), inputs_.end(), input) != inputs_.end();
        },
        [this] {
            // `stopRunning()` may have come between the device's start and this call, and
            // `running_` must then stay false.
            std::lock_guard lock(mutex_);
            if (wantsRunning_)
                running_ = true;
        });
}

CaptureSession::RecoveryCounts CaptureSession::recoveryCounts() const
{
    return recovery_->counts();
}

CaptureSession::~CaptureSession()
{
    // Clears `wantsRunning_` first, so the recovery thread gets "not wanted" for each input and
    // makes no further attempts.
    stopRunning();
    // Its thread asks the graph; it ends before the graph goes.
    recovery_.reset();
    // Taken only after the recovery thread has ended. That thread's callbacks need this mutex, so
    // holding it during the join would deadlock.
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_)
        unwire(connection);
    for (const auto& input : inputs_) {
        if (input->camera())
            input->camera()->setEventHandler({});
        else if (input->microphone())
            input->microphone()->setEventHandler({});
    }
}

bool CaptureSession::isInterrupted() const
{
    return interruptions_->isInterrupted();
}

// A source that stops delivering or leaves the system interrupts the session
// until it is back.
void CaptureSession::watch(const std::shared_ptr<CaptureDeviceInput>& input)
{
    // A copy, so the handler can still name the device in the log and to the interruption tracker
    // when the input itself has expired.
    const std::string id = input->uniqueId();
    // Weak: the source holds its handler, and the input holds the source.
    auto handler = [id, weakInput = std::weak_ptr(input), interruptions = std::weak_ptr(interruptions_),
                    recovery = std::weak_ptr(recovery_)](SourceEvent event) {
        // The handler reaches only the tracker and Recovery, not the session, and does nothing
        // once the tracker is gone.
        auto watched = interruptions.lock();
        if (!watched)
            return;
        auto recovering = recovery.lock();
        auto source = weakInput.lock();
        // The handler does not check whether the session runs: Recovery asks that when an attempt
        // falls due and drops the entry if not. A disappeared device waits for `returned`, whereas
        // one that merely stopped delivering is retried after its delay. `defaultInputChanged`
        // matches neither branch and is ignored.
        if (event == SourceEvent::stoppedDelivering || event == SourceEvent::disappeared) {
            log::notice(log::Category::capture, "Capture interrupted: %{public}s %{public}s", id, sourceEventName(event));
            watched->sourceStopped(id);
            if (recovering && source) {
                if (event == SourceEvent::disappeared)
                    recovering->gone(source);
                else
                    recovering->failed(source);
            }
        } else if (event == SourceEvent::returned) {
            log::notice(log::Category::capture, "Capture source back: %{public}s", id);
            watched->sourceReturned(id);
            if (recovering && source)
                recovering->back(source);
        }
    };
    if (input->camera())
        input->camera()->setEventHandler(handler);
    else if (input->microphone())
        input->microphone()->setEventHandler(handler);
}

// Changes are not batched: each add or remove call takes effect by itself under the mutex, so
// these two have nothing to do.
void CaptureSession::beginConfiguration() {}
void CaptureSession::commitConfiguration() {}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const
{
    if (!input)
        return false;
    std::lock_guard lock(mutex_);
    int cameras = 0;
    for (const auto& existing : inputs_) {
        // Two input objects for the same device count as duplicates. The tracker and Recovery tell
        // inputs apart by this id alone.
        if (existing == input || existing->uniqueId() == input->uniqueId())
            return false;
        if (existing->mediaType() == input->mediaType() && input->mediaType() == MediaType::audio)
            return false;
        if (existing->mediaType() == MediaType::video)
            ++cameras;
    }
    // A multi-camera session holding a back and a front camera has `cameras` at 2 and refuses a
    // third; the other kind refuses a second. Audio is limited to one input in the loop above.
    if (input->mediaType() == MediaType::video)
        return cameras < (kind_ == Kind::multiCam ? 2 : 1);
    return true;
}

// True means the input was added, not that its device runs. In a running session the device is
// started right away, and a failed start is handed to Recovery.
bool CaptureSession::addInputWithNoConnections(const std::shared_ptr<CaptureDeviceInput>& input)
{
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        // `canAddInput()` locks the same mutex again on this thread, which requires a recursive
        // mutex. Checking and adding under one lock keeps another thread from adding the same
        // device in between.
        if (!canAddInput(input))
            return false;
        inputs_.push_back(input);
        watch(input);
        // Reads the request rather than `running_`, so an input added while no device could be
        // started is still tried.
        running = wantsRunning_;
    }
    if (running && !startWithin(input, options_.startTimeout))
        recovery_->failed(input);
    return true;
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input)
{
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find(inputs_.begin(), inputs_.end(), input);
        if (found == inputs_.end())
            return;
        std::erase_if(connections_, [&](const auto& connection) {
            // Only this input's connections are unwired; the outputs they fed stay in the session.
            if (connection->input() != input)
                return false;
            unwire(connection);
            return true;
        });
        inputs_.erase(found);
        if (input->camera())
            input->camera()->setEventHandler({});
        else if (input->microphone())
            input->microphone()->setEventHandler({});
        // Otherwise a device that had stopped would keep the session interrupted although it no
        // longer belongs to it.
        interruptions_->removeSource(input->uniqueId());
        recovery_->forget(input->uniqueId());
        running = wantsRunning_;
    }
    // The input has already left `inputs_`, so a recovery attempt still in progress finds it
    // unwanted and stops the device itself.
    if (running)
        stopDevice(*input);
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const
{
    if (!output)
        return false;
    std::lock_guard lock(mutex_);
    return std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

bool CaptureSession::addOutputWithNoConnections(const std::shared_ptr<CaptureOutput>& output)
{
    std::lock_guard lock(mutex_);
    if (!canAddOutput(output))
        return false;
    outputs_.push_back(output);
    return true;
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output)
{
    std::lock_guard lock(mutex_);
    // The inputs behind these connections keep running, even when nothing is fed by them any more.
    std::erase_if(connections_, [&](const auto& connection) {
        if (connection->output() != output)
            return false;
        unwire(connection);
        return true;
    });
    std::erase(outputs_, output);
}

bool CaptureSession::canAddConnection(const std::shared_ptr<CaptureConnection>& connection) const
{
    std::lock_guard lock(mutex_);
    return canAddConnectionLocked(connection);
}

// The caller must hold the mutex. Both ends must already be in the session, and their media types
// must agree with the connection's before the output is asked.
bool CaptureSession::canAddConnectionLocked(const std::shared_ptr<CaptureConnection>& connection) const
{
    if (!connection || !connection->input() || !connection->output())
        return false;
    if (std::find(inputs_.begin(), inputs_.end(), connection->input()) == inputs_.end())
        return false;
    if (std::find(outputs_.begin(), outputs_.end(), connection->output()) == outputs_.end())
        return false;
    if (connection->input()->mediaType() != connection->mediaType())
        return false;
    if (!connection->output()->acceptsMediaType(connection->mediaType()))
        return false;
    // One connection per media type into an output.
    for (const auto& existing : connections_) {
        if (existing == connection)
            return false;
        // A second camera into the same output is refused, while a microphone beside a camera is
        // allowed if the output accepts both types.
        if (existing->output() == connection->output() && existing->mediaType() == connection->mediaType())
            return false;
    }
    return true;
}

bool CaptureSession::addConnection(const std::shared_ptr<CaptureConnection>& connection)
{
    std::lock_guard lock(mutex_);
    if (!canAddConnectionLocked(connection))
        return false;
    connections_.push_back(connection);
    // Attached before the observer is registered, so the output can already look up its connection
    // when the first frame arrives.
    connection->output()->attach(connection);
    // The source stores the observer, and the connection owns the input that owns the source; a
    // strong reference would close that circle and none would be freed. Locking it keeps the
    // connection and its output alive for the length of one delivery.
    std::weak_ptr<CaptureConnection> weak = connection;
    if (auto camera = connection->input()->camera()) {
        connection->observerId = camera->addFrameObserver([weak](const VideoFrame& frame) {
            if (auto c = weak.lock())
                c->output()->consumeVideo(frame, *c);
        });
    } else {
        connection->observerId = connection->input()->microphone()->addChunkObserver([weak](const AudioChunkRef& chunk) {
            if (auto c = weak.lock())
                c->output()->consumeAudio(chunk, *c);
        });
    }
    return true;
}

// Undoes `addConnection()` except for the entry in `connections_`, which the caller removes.
// Callers hold the mutex.
void CaptureSession::unwire(const std::shared_ptr<CaptureConnection>& connection)
{
    if (auto camera = connection->input()->camera())
        camera->removeFrameObserver(connection->observerId);
    else
        connection->input()->microphone()->removeChunkObserver(connection->observerId);
    connection->output()->detach(connection.get());
}

// Returns a copy, as do the two getters below, so callers can iterate without the lock; later
// changes to the graph do not show in it.
std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const
{
    std::lock_guard lock(mutex_);
    return inputs_;
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const
{
    std::lock_guard lock(mutex_);
    return outputs_;
}

std::vector<std::shared_ptr<CaptureConnection>> CaptureSession::connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

bool CaptureSession::containsOutput(const CaptureOutput* output) const
{
    std::lock_guard lock(mutex_);
    return std::any_of(outputs_.begin(), outputs_.end(), [output](const auto& o) { return o.get() == output; });
}

// Returns the inputs that did not start in time, with their errors. Such failures do not end the
// run: the session stays in the wanted state and Recovery takes them on. A call while already
// running returns an empty list, as complete success does.
std::vector<CaptureSession::StartFailure> CaptureSession::startRunning()
{
    std::vector<StartFailure> failures;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs;
    {
        std::lock_guard lock(mutex_);
        if (running_ || wantsRunning_)
            return failures;
        inputs = inputs_;
    }
    // The devices start at once, each bounded, with the graph unlocked: one
    // that takes its time holds up neither the graph nor the others.
    std::vector<PendingStart> starts;
    starts.reserve(inputs.size());
    for (const auto& input : inputs)
        starts.emplace_back(input);
    // One deadline for all devices, so two that both hang cost one timeout and not two.
    const auto deadline = Clock::now() + options_.startTimeout;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto status = starts[i].wait(deadline, options_.startTimeout);
        if (!status)
            failures.push_back({inputs[i], status.error});
    }
    {
        std::lock_guard lock(mutex_);
        // One failure out of two inputs gives 1 < 2, so the session runs; two out of two gives
        // false, and so does a session without inputs (0 < 0).
        running_ = failures.size() < inputs.size();
        // Even with nothing running the session waits for its devices: one
        // that comes back (or appears for the first time) is started.
        wantsRunning_ = true;
    }
    // Reported only after `wantsRunning_` is set, since an attempt made earlier would find the
    // input unwanted and drop its entry.
    for (const auto& failure : failures)
        recovery_->failed(failure.input);
    return failures;
}

// Does nothing when neither flag is set. Both are cleared before the devices stop, so that
// Recovery does not start them again behind this call.
void CaptureSession::stopRunning()
{
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs;
    {
        std::lock_guard lock(mutex_);
        if (!running_ && !wantsRunning_)
            return;
        running_ = false;
        wantsRunning_ = false;
        inputs = inputs_;
    }
    // Inputs reported as failed are stopped too, because a start that missed its deadline may have
    // succeeded since.
    for (const auto& input : inputs)
        stopDevice(*input);
}

// Stays true while a source is interrupted; `isInterrupted()` answers that separately.
bool CaptureSession::isRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

} // namespace kestrel
