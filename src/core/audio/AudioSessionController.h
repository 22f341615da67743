#pragma once

#include "platform/audio/AudioSession.h"

#include <stdexcept>

namespace kestrel {

class AudioSessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Configures the audio session for capture, with or without voice processing
// (noise cancellation), and releases it. Holds no state. Main thread.
class AudioSessionController {
public:
    explicit AudioSessionController(AudioSessionInterface& session = AudioSession::shared())
        : session_(&session) {}

    // Throws AudioSessionError at the first required step that fails; earlier
    // steps are not undone.
    void activateForRecording(bool noiseCancellation);
    // Never fails visibly.
    void deactivate();

private:
    AudioSessionInterface* session_;
};

} // namespace kestrel
