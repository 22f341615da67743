/*
 * Generates a noisy sine tone on its own thread and delivers it in fixed-size chunks.
 * startDevice() launches run(), which loops until stopDevice() sets a flag, wakes it and joins it.
 * The mutex guards only that flag, and chunks are delivered without it.
 */
#include "platform/audio/SyntheticMicrophone.h"

#include "platform/camera/CaptureClock.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

namespace kestrel {

SyntheticMicrophone::SyntheticMicrophone(Pacing pacing, bool failsToStart)
    : MicrophoneSource("synthetic:microphone", "Synthetic Microphone", "synthetic")
    , pacing_(pacing)
    , failsToStart_(failsToStart)
{
}

SyntheticMicrophone::~SyntheticMicrophone()
{
    // Joins the thread while the members it uses still exist.
    stop();
}

SourceStatus SyntheticMicrophone::startDevice()
{
    if (failsToStart_)
        return SourceStatus::failure("the synthetic microphone failed to start");
    {
        std::lock_guard lock(mutex_);
        // Left over as true from the previous stop; without the reset a restarted thread would
        // exit at once.
        stopRequested_ = false;
    }
    thread_ = std::thread([this] { run(); });
    return SourceStatus::ok();
}

void SyntheticMicrophone::stopDevice()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    // After the join no further chunk can come. An observer must not call stop(), since the thread
    // would be joining itself.
    if (thread_.joinable())
        thread_.join();
}

void SyntheticMicrophone::run()
{
    // The first sample is "now"; later chunks follow by sample count so their
    // times advance exactly with the samples, whatever the sleep jitter.
    const MediaTime startPts = captureclock::now();
    const auto startWall = std::chrono::steady_clock::now();
    long long produced = 0;
    for (;;) {
        // Worked out from the total count so rounding does not add up: the second chunk is due
        // 21,333,333 ns after the start.
        const auto due = startWall + std::chrono::nanoseconds(produced * 1'000'000'000LL / sampleRate);
        {
            std::unique_lock lock(mutex_);
            if (pacing_ == Pacing::realTime)
                wake_.wait_until(lock, due, [this] { return stopRequested_; });
            if (stopRequested_)
                return;
        }
        auto chunk = std::make_shared<AudioChunk>();
        chunk->sampleRate = sampleRate;
        chunk->channels = channelCount;
        chunk->pts = startPts + MediaTime{produced, sampleRate};
        chunk->samples.resize(chunkFrames);
        for (int i = 0; i < chunkFrames; ++i) {
            // sampleIndex_ and noiseState_ outlive a restart, so the waveform carries on where it
            // stopped although the timestamps begin anew.
            const double t = static_cast<double>(sampleIndex_++) / sampleRate;
            noiseState_ = noiseState_ * 1664525u + 1013904223u;
            // The upper 24 bits scale to 0..1, then to -0.01..0.01, so the signal peaks near 0.26.
            const double noise = (static_cast<double>(noiseState_ >> 8) / (1 << 24) - 0.5) * 0.02;
            chunk->samples[static_cast<std::size_t>(i)] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * toneHz * t) + noise);
        }
        produced += chunkFrames;
        deliverChunk(chunk);
    }
}

} // namespace kestrel
