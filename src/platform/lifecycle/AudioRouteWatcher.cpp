/*
 * Compares successive snapshots of the audio inputs and reports the difference as a route change.
 * Device signals from Qt build a snapshot, in which a device named through useInput() replaces the
 * default, and update() classifies it against the stored one.
 */
#include "platform/lifecycle/AudioRouteWatcher.h"

#include "platform/lifecycle/AudioSessionEvents.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace kestrel {

AudioRouteWatcher::AudioRouteWatcher(AudioSessionEvents& events, Inputs initial)
    : events_(events)
    , inputs_(std::move(initial))
{
}

AudioRouteWatcher::~AudioRouteWatcher()
{
    QObject::disconnect(connection_);
    delete mediaDevices_;
}

AudioRouteWatcher::Inputs AudioRouteWatcher::currentMediaDevices()
{
    Inputs inputs;
    inputs.inUse = QMediaDevices::defaultAudioInput().id();
    for (const auto& device : QMediaDevices::audioInputs())
        inputs.present << device.id();
    return inputs;
}

void AudioRouteWatcher::attachToMediaDevices()
{
    if (mediaDevices_)
        return;
    mediaDevices_ = new QMediaDevices();
    connection_ = QObject::connect(mediaDevices_, &QMediaDevices::audioInputsChanged, mediaDevices_, [this] {
        auto next = currentMediaDevices();
        if (!chosen_.isEmpty())
            next.inUse = chosen_;
        update(next);
    });
}

void AudioRouteWatcher::useInput(const QByteArray& id)
{
    chosen_ = id;
    // Changes the stored snapshot directly, without reporting a route change; the next update()
    // compares against this input.
    inputs_.inUse = id.isEmpty() ? currentMediaDevices().inUse : id;
}

void AudioRouteWatcher::update(const Inputs& next)
{
    // Must come before the stored snapshot is overwritten, as it needs both.
    const auto reason = classify(inputs_, next);
    inputs_ = next;
    if (!chosen_.isEmpty() && !next.present.contains(chosen_))
        chosen_.clear(); // the opened device is gone; follow the default from now on
    if (reason)
        events_.routeChanged(*reason);
}

std::optional<lifecycle::AudioRouteChangeReason> AudioRouteWatcher::classify(const Inputs& before, const Inputs& after)
{
    using Reason = lifecycle::AudioRouteChangeReason;
    // Losing the input in use is tested first and outranks the rest: going from A alone to B alone
    // reports the loss of A, though B is also new.
    if (!before.inUse.isEmpty() && !after.present.contains(before.inUse))
        return Reason::oldDeviceUnavailable;
    for (const auto& id : after.present) {
        if (!before.present.contains(id))
            return Reason::newDeviceAvailable;
    }
    // Reached only when no input is new and the previous one, if any, is still present. Removing
    // an unused input therefore reports nothing.
    if (before.inUse != after.inUse)
        return Reason::routeConfigurationChange;
    return std::nullopt;
}

} // namespace kestrel
