/*
 * Brings the audio session into recording state in a fixed series of steps, where the first
 * failing required step ends the activation with an exception, and takes it down again with every
 * result ignored, so the second step runs even if the first fails.
 */
#include "core/audio/AudioSessionController.h"

#include "platform/Log.h"

namespace kestrel {

namespace {
// A filled Result means failure and carries the step and its message; an empty one lets the
// activation continue.
void require(const AudioSessionInterface::Result& result)
{
    if (result)
        throw AudioSessionError(result->step + ": " + result->message);
}
} // namespace

void AudioSessionController::activateForRecording(bool noiseCancellation)
{
    using S = AudioSessionInterface;
    const S::Options options{.mixWithOthers = true, .allowBluetooth = true, .defaultToSpeaker = true};
    require(session_->setCategory(S::Category::playAndRecord,
                                  noiseCancellation ? S::Mode::voiceChat : S::Mode::videoRecording, options));
    require(session_->setPreferredSampleRate(48000));
    require(session_->setPreferredInputNumberOfChannels(1));
    // 0.0029 s is about 139 frames at 48 kHz. It is asked for only without voice processing.
    if (!noiseCancellation)
        (void)session_->setPreferredIOBufferDuration(0.0029); // a failure here is harmless
    require(session_->setAllowHapticsAndSystemSoundsDuringRecording(true));
    require(session_->setActive(true, false));
    log::trace("🔊 [Audio] Activated: sampleRate=", session_->sampleRate(), ", category=", categoryName(session_->category()));
}

void AudioSessionController::deactivate()
{
    (void)session_->setActive(false, true);
    (void)session_->setAllowHapticsAndSystemSoundsDuringRecording(false);
    log::trace("🔊 [Audio] Deactivated");
}

} // namespace kestrel
