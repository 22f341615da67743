/*
 * Wires camera and microphone inputs to outputs and starts and stops the devices together. An
 * input and an output must both be added before a connection between them is accepted; adding the
 * connection registers an observer on the source. From then on frames and audio chunks go straight
 * from the source's capture thread to the output, without passing through the session's lock. That
 * lock guards the lists and the running flag, while device events take a separate path to the
 * interruption tracker.
 */
#include "platform/camera/CaptureSession.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/lifecycle/CaptureSessionInterruptions.h"

#include <algorithm>

namespace kestrel {

CaptureSession::CaptureSession(Kind kind)
    : kind_(kind)
    , interruptions_(std::make_shared<CaptureSessionInterruptions>(this, NotificationCenter::shared()))
{
}

CaptureSession::~CaptureSession()
{
    // Devices are stopped before the wiring is taken down. The event handlers are cleared too,
    // because sources are shared and may outlive this session.
    stopRunning();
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
    const std::string id = input->uniqueId();
    // The handler captures the id and a weak pointer to the tracker, not the session, so an event
    // that arrives after the tracker is gone does nothing. A changed default input matches neither
    // branch and is ignored.
    auto handler = [id, interruptions = std::weak_ptr(interruptions_)](SourceEvent event) {
        auto watched = interruptions.lock();
        if (!watched)
            return;
        if (event == SourceEvent::stoppedDelivering || event == SourceEvent::disappeared) {
            log::notice(log::Category::capture, "Capture interrupted: %{public}s %{public}s", id, sourceEventName(event));
            watched->sourceStopped(id);
        } else if (event == SourceEvent::returned) {
            log::notice(log::Category::capture, "Capture source back: %{public}s", id);
            watched->sourceReturned(id);
        }
    };
    if (input->camera())
        input->camera()->setEventHandler(handler);
    else if (input->microphone())
        input->microphone()->setEventHandler(handler);
}

// Both calls are empty: each add or remove takes effect at once rather than being batched until
// commit.
void CaptureSession::beginConfiguration() {}
void CaptureSession::commitConfiguration() {}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const
{
    if (!input)
        return false;
    std::lock_guard lock(mutex_);
    int cameras = 0;
    for (const auto& existing : inputs_) {
        // The id comparison refuses a second input object made for the same device, not just the
        // same object added twice.
        if (existing == input || existing->uniqueId() == input->uniqueId())
            return false;
        if (existing->mediaType() == input->mediaType() && input->mediaType() == MediaType::audio)
            return false;
        if (existing->mediaType() == MediaType::video)
            ++cameras;
    }
    // The count covers cameras already present: with one added, a multiCam session accepts another
    // (1 < 2) and any other kind refuses it (1 < 1).
    if (input->mediaType() == MediaType::video)
        return cameras < (kind_ == Kind::multiCam ? 2 : 1);
    return true;
}

bool CaptureSession::addInputWithNoConnections(const std::shared_ptr<CaptureDeviceInput>& input)
{
    std::lock_guard lock(mutex_);
    if (!canAddInput(input))
        return false;
    inputs_.push_back(input);
    watch(input);
    // An input joining a running session has to be started here, since startRunning() returns
    // early while the session runs.
    if (running_) {
        if (input->camera())
            input->camera()->start();
        else
            input->microphone()->start();
    }
    return true;
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input)
{
    std::lock_guard lock(mutex_);
    const auto found = std::find(inputs_.begin(), inputs_.end(), input);
    if (found == inputs_.end())
        return;
    // Connections go before the input does, because unwire() reaches the source through the
    // connection's input. An input that is not in the list never gets this far.
    std::erase_if(connections_, [&](const auto& connection) {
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
    // Dropping the id from the tracker keeps a removed device from counting as an interruption;
    // its handler is cleared first so that later events are not reported for it.
    interruptions_->removeSource(input->uniqueId());
    if (running_) {
        if (input->camera())
            input->camera()->stop();
        else
            input->microphone()->stop();
    }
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
    // Only the wiring to this output is removed; the inputs stay in the session and their devices
    // keep running.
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

bool CaptureSession::canAddConnectionLocked(const std::shared_ptr<CaptureConnection>& connection) const
{
    if (!connection || !connection->input() || !connection->output())
        return false;
    // Both ends must already belong to this session, otherwise removing an input or output could
    // not find and undo the wiring.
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
        // An output may still take one video and one audio connection side by side, and one input
        // may feed several outputs.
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
    // The observer must hold the connection weakly: the connection owns the input, which owns the
    // source, which stores the observer, and a strong pointer would close that circle. Locking it
    // inside the callback keeps the connection and its output alive until the consume call
    // returns.
    std::weak_ptr<CaptureConnection> weak = connection;
    if (auto camera = connection->input()->camera()) {
        // The returned id is kept on the connection because unwire() needs it to remove this
        // observer.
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

// Undoes addConnection() but leaves the entry in connections_ for the caller to erase. Callers
// hold mutex_. It must not be reached from within a consume call on a camera's capture thread, as
// frame observers may not remove observers.
void CaptureSession::unwire(const std::shared_ptr<CaptureConnection>& connection)
{
    // The observer is removed before the output forgets the connection, so the output gets no
    // frames from a connection it no longer lists.
    if (auto camera = connection->input()->camera())
        camera->removeFrameObserver(connection->observerId);
    else
        connection->input()->microphone()->removeChunkObserver(connection->observerId);
    connection->output()->detach(connection.get());
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const
{
    // Returns a copy, so callers can iterate without the lock while the session changes.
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
    // Compares addresses only and never dereferences the argument; null gives false because null
    // outputs are refused on adding.
    return std::any_of(outputs_.begin(), outputs_.end(), [output](const auto& o) { return o.get() == output; });
}

std::vector<CaptureSession::StartFailure> CaptureSession::startRunning()
{
    std::lock_guard lock(mutex_);
    std::vector<StartFailure> failures;
    // A repeated call returns an empty list, the same result as a start without failures.
    if (running_)
        return failures;
    for (const auto& input : inputs_) {
        const auto status = input->camera() ? input->camera()->start() : input->microphone()->start();
        if (!status)
            failures.push_back({input, status.error});
    }
    // One working device is enough: with two inputs and one failure, 1 < 2 leaves the session
    // running with the failure reported. If all fail, or there are no inputs (0 < 0), it stays
    // stopped and a later call tries again.
    running_ = failures.size() < inputs_.size();
    return failures;
}

void CaptureSession::stopRunning()
{
    std::lock_guard lock(mutex_);
    if (!running_)
        return;
    // Observers, event handlers and connections stay in place, so startRunning() can resume
    // without rewiring.
    for (const auto& input : inputs_) {
        if (input->camera())
            input->camera()->stop();
        else
            input->microphone()->stop();
    }
    running_ = false;
}

bool CaptureSession::isRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

} // namespace kestrel
