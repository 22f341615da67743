#pragma once

#include "platform/NotificationCenter.h"
#include "platform/lifecycle/ThermalState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel {

// Turns the system events that matter to a running camera (application
// activity, audio interruptions and route changes, capture-session
// interruptions, thermal state) into one typed event stream delivered to a
// single callback. It keeps no state beyond its registrations and takes no
// action: the camera store decides what each event means.
//
// Main thread only: every registration is delivered on the main thread. A
// destroyed coordinator never calls `onEvent` again.
class CaptureLifecycleCoordinator {
public:
    struct Event {
        // In this order.
        enum class Kind {
            audioInterruptionEnded,
            audioRouteChanged,
            thermalStateChanged,
            appWillResignActive,
            appDidEnterBackground,
            appWillEnterForeground,
            appDidBecomeActive,
            audioInterruptionBegan,
            captureSessionInterrupted,
            captureSessionInterruptionEnded,
        };
        Kind kind;
        bool shouldResume = false;     // audioInterruptionEnded
        std::uint64_t reason = 0;      // audioRouteChanged
        ThermalState thermalState = ThermalState::nominal; // thermalStateChanged

        static Event audioInterruptionEnded(bool shouldResume) { return {Kind::audioInterruptionEnded, shouldResume}; }
        static Event audioRouteChanged(std::uint64_t reason) { return {Kind::audioRouteChanged, false, reason}; }
        static Event thermalStateChanged(ThermalState state) { return {Kind::thermalStateChanged, false, 0, state}; }
        static Event of(Kind kind) { return {kind}; }
        bool operator==(const Event&) const = default;
    };

    // The desktop's sources: the shared notification centre, the shared
    // thermal monitor (/sys/class/thermal) and the application-state notifier.
    CaptureLifecycleCoordinator();
    // Explicit sources (tests). `audioSession` is the sender of the audio
    // notifications (nullptr: the shared AudioSessionEvents).
    CaptureLifecycleCoordinator(NotificationCenter& notificationCenter, const ThermalStateProvider& processInfo,
                                const void* audioSession = nullptr);
    ~CaptureLifecycleCoordinator();

    CaptureLifecycleCoordinator(const CaptureLifecycleCoordinator&) = delete;
    CaptureLifecycleCoordinator& operator=(const CaptureLifecycleCoordinator&) = delete;

    // The single receiver; events are dropped (still logged) while unset.
    std::function<void(const Event&)> onEvent;

    // Registers the nine observers. `session` is the capture session whose
    // interruptions are wanted (the sender of its interruption notifications).
    // Observing again first stops, so registrations never double.
    void startObserving(const void* session);
    void stopObserving();

    std::size_t observerCount() const { return observers_.size(); }

private:
    void handle(const Notification& notification, int row);
    void send(const Event& event);

    NotificationCenter& notificationCenter_;
    const ThermalStateProvider& processInfo_;
    const void* audioSession_;
    std::vector<ObserverToken> observers_;
    // Handlers hold this weakly: a handler that outlives the coordinator
    // finds it gone and does nothing.
    std::shared_ptr<CaptureLifecycleCoordinator*> self_;
};

const char* toString(CaptureLifecycleCoordinator::Event::Kind kind);

} // namespace kestrel
