#pragma once

#include <memory>
#include <vector>

namespace kestrel {

// Voice-processing for the microphone path: steady background noise
// (fans, hum, hiss) is estimated and suppressed, speech passes. Works on mono
// float samples at the rate given at construction, in 10 ms blocks; a chunk
// of any length is processed in place. One instance per stream; not
// thread-safe.
class NoiseSuppressor {
public:
    explicit NoiseSuppressor(int sampleRate = 48000, int suppressDecibels = -30);
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    // False when the build has no suppressor (the samples pass unchanged).
    static bool available();

    void process(float* samples, int count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kestrel
