/*
 * Suppresses noise in place by feeding mono float audio to SpeexDSP's preprocessor as 16-bit
 * blocks. The state built in the constructor carries over from block to block and from call to
 * call, so chunks must arrive in stream order. Without the library, process() leaves the samples
 * as they are.
 */
#include "platform/audio/NoiseSuppressor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if KESTREL_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

namespace kestrel {

struct NoiseSuppressor::Impl {
    int blockSize = 480;
    std::vector<std::int16_t> block;
#if KESTREL_HAVE_SPEEXDSP
    SpeexPreprocessState* state = nullptr;
#endif
};

NoiseSuppressor::NoiseSuppressor(int sampleRate, int suppressDecibels)
    : impl_(std::make_unique<Impl>())
{
    // At 48000 Hz this is 480 samples; the Speex state is created for exactly this frame size.
    impl_->blockSize = sampleRate / 100;
    impl_->block.resize(static_cast<std::size_t>(impl_->blockSize));
#if KESTREL_HAVE_SPEEXDSP
    impl_->state = speex_preprocess_state_init(impl_->blockSize, sampleRate);
    int on = 1;
    speex_preprocess_ctl(impl_->state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(impl_->state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDecibels);
#else
    (void)suppressDecibels;
#endif
}

NoiseSuppressor::~NoiseSuppressor()
{
#if KESTREL_HAVE_SPEEXDSP
    speex_preprocess_state_destroy(impl_->state);
#endif
}

bool NoiseSuppressor::available()
{
    return KESTREL_HAVE_SPEEXDSP != 0;
}

void NoiseSuppressor::process(float* samples, int count)
{
#if KESTREL_HAVE_SPEEXDSP
    auto& block = impl_->block;
    const int size = impl_->blockSize;
    for (int start = 0; start < count; start += size) {
        // A count of 1024 is handled as 480, 480 and 64 samples; the last block is filled up with
        // 416 zeros, and only its first 64 results are written back.
        const int n = std::min(size, count - start);
        for (int i = 0; i < size; ++i) {
            const float v = i < n ? samples[start + i] : 0.0f;
            // Clamping first keeps the value within 16 bits: 1.5 becomes 32767 instead of
            // overflowing.
            block[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        }
        speex_preprocess_run(impl_->state, block.data());
        for (int i = 0; i < n; ++i)
            samples[start + i] = block[static_cast<std::size_t>(i)] / 32768.0f;
    }
#else
    (void)samples;
    (void)count;
#endif
}

} // namespace kestrel
