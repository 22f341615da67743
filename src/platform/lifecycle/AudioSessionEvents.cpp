/*
 * Packs audio interruptions and route changes into notifications, each posted with this object as
 * sender so that observers can filter on it. It keeps no interruption state, so every call posts.
 */
#include "platform/lifecycle/AudioSessionEvents.h"

#include "platform/NotificationCenter.h"

namespace kestrel {

AudioSessionEvents::AudioSessionEvents(NotificationCenter& notificationCenter)
    : notificationCenter_(notificationCenter)
{
}

AudioSessionEvents& AudioSessionEvents::shared()
{
    static AudioSessionEvents events(NotificationCenter::shared());
    return events;
}

void AudioSessionEvents::interruptionBegan()
{
    // The type travels as a plain unsigned number, not as the enum, so observers must read it as
    // one.
    notificationCenter_.post(lifecycle::audioSessionInterruption, sender(),
                             {{lifecycle::interruptionTypeKey,
                               qulonglong(lifecycle::AudioInterruptionType::began)}});
}

void AudioSessionEvents::interruptionEnded(bool shouldResume)
{
    // An ended interruption carries the option key even when resuming is not advised; its value is
    // then 0.
    notificationCenter_.post(
        lifecycle::audioSessionInterruption, sender(),
        {{lifecycle::interruptionTypeKey, qulonglong(lifecycle::AudioInterruptionType::ended)},
         {lifecycle::interruptionOptionKey, qulonglong(shouldResume ? lifecycle::interruptionOptionShouldResume : 0)}});
}

void AudioSessionEvents::routeChanged(lifecycle::AudioRouteChangeReason reason)
{
    notificationCenter_.post(lifecycle::audioSessionRouteChange, sender(),
                             {{lifecycle::routeChangeReasonKey, qulonglong(reason)}});
}

} // namespace kestrel
