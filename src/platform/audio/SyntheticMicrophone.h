#pragma once

#include "platform/audio/MicrophoneSource.h"

#include <condition_variable>
#include <thread>

namespace kestrel {

// The built-in microphone used when the machine has none: a 440 Hz tone at
// a quarter of full scale with a little deterministic noise, in chunks of
// 1024 samples (about 21 ms), paced in real time or as fast as possible.
class SyntheticMicrophone : public MicrophoneSource {
public:
    enum class Pacing { realTime, asFastAsPossible };
    static constexpr int chunkFrames = 1024;
    static constexpr double toneHz = 440;

    explicit SyntheticMicrophone(Pacing pacing = Pacing::realTime, bool failsToStart = false);
    ~SyntheticMicrophone() override;

    // Acts out the system's default input changing (tests of the lifecycle wiring).
    void simulateDefaultInputChange() { reportEvent(SourceEvent::defaultInputChanged); }

protected:
    SourceStatus startDevice() override;
    void stopDevice() override;

private:
    void run();

    const Pacing pacing_;
    const bool failsToStart_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread thread_;
    long long sampleIndex_ = 0;
    std::uint32_t noiseState_ = 0x12345678;
};

} // namespace kestrel
