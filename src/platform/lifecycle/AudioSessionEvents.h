#pragma once

#include "platform/lifecycle/LifecycleNotifications.h"

namespace kestrel {

class NotificationCenter;

// The audio session's interruption and route-change notifications. This
// object is the sender the lifecycle coordinator filters on ("the shared
// audio session").
//
// Who feeds it on a desktop:
// - the microphone backend: when its input stops delivering because the
//   system took the device (PulseAudio/PipeWire suspend, device busy, an
//   error state of the audio source) → interruptionBegan(); when it delivers
//   again → interruptionEnded(true); when it gives up → interruptionEnded(false);
// - AudioRouteWatcher, from the input devices Qt Multimedia reports: the
//   input in use disappearing is a route change with reason
//   oldDeviceUnavailable (2), a new input newDeviceAvailable (1).
// Any thread; observers run on the main thread.
class AudioSessionEvents {
public:
    explicit AudioSessionEvents(NotificationCenter& notificationCenter);

    static AudioSessionEvents& shared();

    // The identity observers filter on.
    const void* sender() const { return this; }

    void interruptionBegan();
    void interruptionEnded(bool shouldResume);
    void routeChanged(lifecycle::AudioRouteChangeReason reason);

private:
    NotificationCenter& notificationCenter_;
};

} // namespace kestrel
