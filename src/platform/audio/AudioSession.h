#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kestrel {

// The process-wide audio configuration the microphone path follows.
//
// On a desktop there is no system audio session to negotiate with: this
// object is it. Microphone backends read the active mode when they start and
// are told when it changes (voice chat switches the noise suppressor on).
// Every step can report a failure the way a device's session can, so callers
// keep their error handling honest. Thread-safe.
class AudioSessionInterface {
public:
    enum class Category { soloAmbient, playAndRecord };
    enum class Mode { defaultMode, videoRecording, voiceChat };
    struct Options {
        bool mixWithOthers = false;
        bool allowBluetooth = false;
        bool defaultToSpeaker = false;
        bool operator==(const Options&) const = default;
    };
    struct Error {
        std::string step;
        std::string message;
    };
    using Result = std::optional<Error>; // nothing = success

    virtual ~AudioSessionInterface() = default;
    virtual Result setCategory(Category category, Mode mode, Options options) = 0;
    virtual Result setPreferredSampleRate(double hertz) = 0;
    virtual Result setPreferredInputNumberOfChannels(int channels) = 0;
    virtual Result setPreferredIOBufferDuration(double seconds) = 0;
    virtual Result setAllowHapticsAndSystemSoundsDuringRecording(bool allow) = 0;
    virtual Result setActive(bool active, bool notifyOthersOnDeactivation) = 0;
    virtual double sampleRate() const = 0;
    virtual Category category() const = 0;
};

class AudioSession final : public AudioSessionInterface {
public:
    struct State {
        Category category = Category::soloAmbient;
        Mode mode = Mode::defaultMode;
        Options options;
        double preferredSampleRate = 48000;
        int preferredInputChannels = 1;
        std::optional<double> preferredIOBufferDuration;
        bool allowHapticsAndSystemSounds = false;
        bool active = false;
    };

    static AudioSession& shared();

    Result setCategory(Category category, Mode mode, Options options) override;
    Result setPreferredSampleRate(double hertz) override;
    Result setPreferredInputNumberOfChannels(int channels) override;
    Result setPreferredIOBufferDuration(double seconds) override;
    Result setAllowHapticsAndSystemSoundsDuringRecording(bool allow) override;
    Result setActive(bool active, bool notifyOthersOnDeactivation) override;
    double sampleRate() const override;
    Category category() const override;

    State state() const;
    // True while the session is active in voice-chat mode: the microphone
    // path runs its noise suppressor.
    bool noiseSuppressionWanted() const;

    // Called (on the changing thread) whenever the state changes.
    void setObserver(std::function<void(const State&)> observer);

private:
    void changed();

    mutable std::mutex mutex_;
    State state_;
    std::function<void(const State&)> observer_;
};

const char* categoryName(AudioSessionInterface::Category category);

} // namespace kestrel
