/*
 * Tracks which camera sources of a session have stopped and posts when the session as a whole
 * becomes interrupted or recovers. Direct reports, incoming frames and the stall check all go
 * through setStoppedLocked(), which keeps the count of stopped sources and tells announce()
 * whether a notification is due.
 */
#include "platform/lifecycle/CaptureSessionInterruptions.h"

#include "platform/NotificationCenter.h"
#include "platform/lifecycle/LifecycleNotifications.h"

#include <algorithm>

namespace kestrel {

CaptureSessionInterruptions::CaptureSessionInterruptions(const void* session, NotificationCenter& notificationCenter,
                                                         std::chrono::milliseconds stallTimeout)
    : session_(session)
    , notificationCenter_(notificationCenter)
    , stallTimeout_(stallTimeout)
{
    // Checking at a quarter of the timeout bounds the delay: 2000 ms gives a check every 500 ms,
    // so a stall is normally noticed within about 2500 ms. The 10 ms floor keeps a tiny timeout
    // from making the timer fire continuously.
    watchdog_.setInterval(std::max<std::chrono::milliseconds>(stallTimeout_ / 4, std::chrono::milliseconds(10)));
    QObject::connect(&watchdog_, &QTimer::timeout, &watchdog_, [this] { checkForStalls(); });
}

CaptureSessionInterruptions::~CaptureSessionInterruptions() = default;

CaptureSessionInterruptions::Source& CaptureSessionInterruptions::sourceLocked(const std::string& id)
{
    for (auto& source : sources_) {
        if (source.id == id)
            return source;
    }
    // An unknown id is registered on first mention. Adding another may move the vector's elements,
    // so the returned reference is only for immediate use under the lock.
    sources_.push_back(Source{id});
    return sources_.back();
}

int CaptureSessionInterruptions::setStoppedLocked(Source& source, bool stopped)
{
    // Repeated reports must not touch the count, which holds each stopped source once.
    if (source.stopped == stopped)
        return 0;
    source.stopped = stopped;
    stoppedCount_ += stopped ? 1 : -1;
    // Only the edges matter: A stops (count 1) returns +1, B stops (2) and A returns (1) give 0, B
    // returns (0) gives -1.
    if (stopped && stoppedCount_ == 1)
        return +1;
    if (!stopped && stoppedCount_ == 0)
        return -1;
    return 0;
}

void CaptureSessionInterruptions::announce(int change)
{
    if (change > 0)
        notificationCenter_.post(lifecycle::captureSessionWasInterrupted, session_);
    else if (change < 0)
        notificationCenter_.post(lifecycle::captureSessionInterruptionEnded, session_);
}

void CaptureSessionInterruptions::sourceStopped(const std::string& sourceId)
{
    std::lock_guard lock(mutex_);
    int change = 0;
    change = setStoppedLocked(sourceLocked(sourceId), true);
    announce(change);
}

void CaptureSessionInterruptions::sourceReturned(const std::string& sourceId)
{
    std::lock_guard lock(mutex_);
    int change = 0;
    auto& source = sourceLocked(sourceId);
    // Restarts the stall period, or the next check could mark a watched source stopped again
    // before its first new frame.
    source.lastFrame = Clock::now();
    change = setStoppedLocked(source, false);
    announce(change);
}

void CaptureSessionInterruptions::noteFrame(const std::string& sourceId, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    int change = 0;
    auto& source = sourceLocked(sourceId);
    source.lastFrame = now;
    source.watched = true;
    change = setStoppedLocked(source, false);
    announce(change);
}

void CaptureSessionInterruptions::checkForStalls(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    int change = 0;
    for (auto& source : sources_) {
        // Sources that never called noteFrame() are skipped, having no frame time to judge by. If
        // two stall in one pass, the first adds 1 and the second 0, so one notification follows.
        if (source.watched && !source.stopped && now - source.lastFrame >= stallTimeout_)
            change += setStoppedLocked(source, true);
    }
    // Announced after the loop, because an observer calling back in may add or remove sources and
    // invalidate the iteration.
    announce(change);
}

void CaptureSessionInterruptions::startWatchdog()
{
    watchdog_.start();
}

void CaptureSessionInterruptions::stopWatchdog()
{
    watchdog_.stop();
}

bool CaptureSessionInterruptions::isInterrupted() const
{
    std::lock_guard lock(mutex_);
    return stoppedCount_ > 0;
}

void CaptureSessionInterruptions::removeSource(const std::string& sourceId)
{
    std::lock_guard lock(mutex_);
    int change = 0;
    const auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) { return s.id == sourceId; });
    if (it == sources_.end())
        return;
    // Takes a stopped source out of the count before it is erased; otherwise the session would
    // stay interrupted for good.
    change = setStoppedLocked(*it, false);
    sources_.erase(it);
    announce(change);
}

} // namespace kestrel
