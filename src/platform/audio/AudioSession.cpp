/*
 * Holds the requested audio settings in one mutex-guarded struct and hands a copy to an observer.
 * Setters whose argument has a range return an Error for a value outside it and leave the state as
 * it was. setCategory() and setActive() notify the observer through changed(); the preferred
 * values are stored for readers to pick up.
 */
#include "platform/audio/AudioSession.h"

namespace kestrel {

namespace {
constexpr double kMinSampleRate = 8000;
constexpr double kMaxSampleRate = 192000;
} // namespace

const char* categoryName(AudioSessionInterface::Category category)
{
    switch (category) {
    case AudioSessionInterface::Category::soloAmbient: return "SoloAmbient";
    case AudioSessionInterface::Category::playAndRecord: return "PlayAndRecord";
    }
    return "?";
}

AudioSession& AudioSession::shared()
{
    static AudioSession session;
    return session;
}

AudioSession::Result AudioSession::setCategory(Category category, Mode mode, Options options)
{
    {
        std::lock_guard lock(mutex_);
        state_.category = category;
        state_.mode = mode;
        state_.options = options;
    }
    // changed() locks the mutex itself, so the block above must have released it.
    changed();
    return std::nullopt;
}

AudioSession::Result AudioSession::setPreferredSampleRate(double hertz)
{
    if (hertz < kMinSampleRate || hertz > kMaxSampleRate)
        return Error{"preferredSampleRate", "sample rate out of range"};
    std::lock_guard lock(mutex_);
    state_.preferredSampleRate = hertz;
    return std::nullopt;
}

AudioSession::Result AudioSession::setPreferredInputNumberOfChannels(int channels)
{
    if (channels < 1 || channels > 2)
        return Error{"preferredInputNumberOfChannels", "unsupported channel count"};
    std::lock_guard lock(mutex_);
    state_.preferredInputChannels = channels;
    return std::nullopt;
}

AudioSession::Result AudioSession::setPreferredIOBufferDuration(double seconds)
{
    // The negated test also rejects NaN, which fails both comparisons, along with 0 and 1
    // themselves.
    if (!(seconds > 0 && seconds < 1))
        return Error{"preferredIOBufferDuration", "buffer duration out of range"};
    std::lock_guard lock(mutex_);
    state_.preferredIOBufferDuration = seconds;
    return std::nullopt;
}

AudioSession::Result AudioSession::setAllowHapticsAndSystemSoundsDuringRecording(bool allow)
{
    std::lock_guard lock(mutex_);
    state_.allowHapticsAndSystemSounds = allow;
    return std::nullopt;
}

AudioSession::Result AudioSession::setActive(bool active, bool)
{
    {
        std::lock_guard lock(mutex_);
        state_.active = active;
    }
    changed();
    return std::nullopt;
}

double AudioSession::sampleRate() const
{
    std::lock_guard lock(mutex_);
    // This is the requested rate, 48000 until one is set, not one measured on a device.
    return state_.preferredSampleRate;
}

AudioSession::Category AudioSession::category() const
{
    std::lock_guard lock(mutex_);
    return state_.category;
}

AudioSession::State AudioSession::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

bool AudioSession::noiseSuppressionWanted() const
{
    std::lock_guard lock(mutex_);
    // Voice-chat mode alone is not enough: after setActive(false) this gives false with the mode
    // unchanged.
    return state_.active && state_.mode == Mode::voiceChat;
}

void AudioSession::setObserver(std::function<void(const State&)> observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void AudioSession::changed()
{
    std::function<void(const State&)> observer;
    State snapshot;
    {
        std::lock_guard lock(mutex_);
        // The observer is copied and called after unlocking, so it can call back into the session,
        // even setObserver(), without deadlocking or destroying itself while it runs.
        observer = observer_;
        snapshot = state_;
    }
    if (observer)
        observer(snapshot);
}

} // namespace kestrel
