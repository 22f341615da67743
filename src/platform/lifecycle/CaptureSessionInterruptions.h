#pragma once

#include <QTimer>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel {

class NotificationCenter;

// Capture-session interruptions on a desktop, for one capture session.
//
// A session is interrupted while at least one of its camera sources has
// stopped: the camera backend reports a source that stopped delivering or
// disappeared (sourceStopped) and one that is back (sourceReturned). The
// first stopped source posts "capture session was interrupted", the last one
// to return "capture session interruption ended", both with the session as
// sender so only that session's observer hears them.
//
// Backends that cannot tell a stall themselves call noteFrame() for every
// frame and start the watchdog: a source without a frame for
// `stallTimeout` counts as stopped, and its next frame as returned.
//
// sourceStopped/sourceReturned/noteFrame: any thread (noteFrame takes a short
// lock and never allocates once the source is known). Watchdog: main thread.
class CaptureSessionInterruptions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds defaultStallTimeout{2000};

    CaptureSessionInterruptions(const void* session, NotificationCenter& notificationCenter,
                                std::chrono::milliseconds stallTimeout = defaultStallTimeout);
    ~CaptureSessionInterruptions();

    const void* session() const { return session_; }

    void sourceStopped(const std::string& sourceId);
    void sourceReturned(const std::string& sourceId);
    void noteFrame(const std::string& sourceId, Clock::time_point now = Clock::now());

    // Marks every watched source whose last frame is older than the stall
    // timeout as stopped. The watchdog calls it periodically.
    void checkForStalls(Clock::time_point now = Clock::now());
    void startWatchdog();
    void stopWatchdog();

    bool isInterrupted() const;

    // Forget a source (removed from the session on purpose): if it was the
    // last stopped one, the interruption ends.
    void removeSource(const std::string& sourceId);

private:
    struct Source {
        std::string id;
        Clock::time_point lastFrame{};
        bool watched = false; // has delivered a frame through noteFrame
        bool stopped = false;
    };
    Source& sourceLocked(const std::string& id);
    // Applies a change and returns +1 (interruption began), -1 (ended) or 0.
    int setStoppedLocked(Source& source, bool stopped);
    void announce(int change);

    const void* session_;
    NotificationCenter& notificationCenter_;
    std::chrono::milliseconds stallTimeout_;
    // Recursive: changes are announced under the lock (so posts keep their
    // order across threads) and a main-thread observer may call back in.
    mutable std::recursive_mutex mutex_;
    std::vector<Source> sources_;
    int stoppedCount_ = 0;
    QTimer watchdog_;
};

} // namespace kestrel
