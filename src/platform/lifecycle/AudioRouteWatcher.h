#pragma once

#include "platform/lifecycle/LifecycleNotifications.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>

#include <optional>

class QMediaDevices;

namespace kestrel {

class AudioSessionEvents;

// Watches the audio inputs and reports route changes to AudioSessionEvents.
//
// `Inputs` is what the desktop offers: the ids of the inputs present and the
// id of the one in use (the default input, or the device the microphone
// backend opened). From one snapshot to the next:
//   the input in use is gone                    → oldDeviceUnavailable (2)
//   an input appeared                           → newDeviceAvailable (1)
//   the default moved, the old one still there → routeConfigurationChange (8)
//   nothing that matters changed                → nothing
// Main thread only.
class AudioRouteWatcher {
public:
    struct Inputs {
        QByteArray inUse; // empty when there is no input at all
        QList<QByteArray> present;
    };

    AudioRouteWatcher(AudioSessionEvents& events, Inputs initial);
    ~AudioRouteWatcher();

    // Follows QMediaDevices::audioInputsChanged; the input in use is the
    // default input unless useInput() named another.
    void attachToMediaDevices();
    static Inputs currentMediaDevices();

    // The microphone backend opened `id` (empty: back to the default input).
    void useInput(const QByteArray& id);

    // A new snapshot; posts the route change it implies.
    void update(const Inputs& next);

    static std::optional<lifecycle::AudioRouteChangeReason> classify(const Inputs& before, const Inputs& after);

private:
    AudioSessionEvents& events_;
    Inputs inputs_;
    QByteArray chosen_;
    QMetaObject::Connection connection_;
    QMediaDevices* mediaDevices_ = nullptr;
};

} // namespace kestrel
