/*
 * Plays an audio file as if it were a microphone. A worker thread decodes frames, resamples them
 * to mono float, gathers the samples and delivers fixed-size chunks in real time. startDevice()
 * and stopDevice() control the thread through stopRequested_, and wake_ cuts its sleep short. When
 * the reader gives no more frames or the resampler cannot be set up, the thread reports
 * stoppedDelivering and ends.
 */
#include "platform/audio/FileMicrophone.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/MediaFileReader.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <vector>

namespace kestrel {

namespace {
// Mono is the average of the channels (a stereo copy of one voice keeps its level).
bool setAveragingDownmix(SwrContext* resampler, int channels)
{
    if (channels < 1)
        return false;
    // One output row with a weight of 1/channels each: stereo gets 0.5 and 0.5, so 0.4 on both
    // sides stays 0.4.
    const std::vector<double> matrix(static_cast<std::size_t>(channels), 1.0 / channels);
    return swr_set_matrix(resampler, matrix.data(), 1) >= 0;
}
} // namespace

std::shared_ptr<FileMicrophone> FileMicrophone::create(const std::string& path, std::string& error)
{
    auto reader = MediaFileReader::open(path, MediaFileReader::Stream::audio, error);
    if (!reader)
        return nullptr;
    auto microphone = std::shared_ptr<FileMicrophone>(new FileMicrophone(path));
    microphone->reader_ = std::move(reader);
    return microphone;
}

// The display name is what follows the last slash. Without a slash find_last_of() returns npos,
// and npos + 1 wraps to 0, which keeps the whole path.
FileMicrophone::FileMicrophone(std::string path)
    : MicrophoneSource("file:" + path, "File " + path.substr(path.find_last_of('/') + 1), "file")
    , path_(std::move(path))
{
}

FileMicrophone::~FileMicrophone()
{
    stop();
}

SourceStatus FileMicrophone::startDevice()
{
    {
        std::lock_guard lock(mutex_);
        // A flag left set by an earlier stop would end run() at its first wait.
        stopRequested_ = false;
    }
    thread_ = std::thread([this] { run(); });
    return SourceStatus::ok();
}

void FileMicrophone::stopDevice()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot miss the wake between testing the flag and
        // going to sleep.
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void FileMicrophone::run()
{
    SwrContext* resampler = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    std::vector<float> pending;
    const MediaTime startPts = captureclock::now();
    const auto wallStart = std::chrono::steady_clock::now();
    long long delivered = 0;
    std::vector<float> converted(8192);
    for (;;) {
        while (pending.size() < static_cast<std::size_t>(chunkFrames)) {
            double time = 0;
            std::string error;
            AVFrame* frame = reader_->next(time, error);
            if (!frame) {
                reportEvent(SourceEvent::stoppedDelivering);
                swr_free(&resampler);
                return;
            }
            if (!resampler) {
                // The input layout, format and rate are known only once a frame is decoded. The
                // matrix has to be set before swr_init().
                if (swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, sampleRate, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0
                    || !setAveragingDownmix(resampler, frame->ch_layout.nb_channels) || swr_init(resampler) < 0) {
                    reportEvent(SourceEvent::stoppedDelivering);
                    swr_free(&resampler);
                    return;
                }
            }
            const int capacity = swr_get_out_samples(resampler, frame->nb_samples);
            if (capacity > static_cast<int>(converted.size()))
                converted.resize(static_cast<std::size_t>(capacity));
            auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
            const int produced = swr_convert(resampler, &out, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                                             frame->nb_samples);
            if (produced > 0)
                pending.insert(pending.end(), converted.begin(), converted.begin() + produced);
        }
        // Worked out from the total delivered, so wake-up delays do not add up: at 48 kHz the
        // first chunk is due at once, the second after 21.33 ms and the third after 42.67 ms.
        const auto due = wallStart + std::chrono::nanoseconds(delivered * 1'000'000'000LL / sampleRate);
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, due, [this] { return stopRequested_; });
            if (stopRequested_)
                break;
        }
        auto chunk = std::make_shared<AudioChunk>();
        chunk->sampleRate = sampleRate;
        chunk->channels = channelCount;
        // Time stamps follow the sample count, so they stay evenly spaced however late the thread
        // wakes.
        chunk->pts = startPts + MediaTime{delivered, sampleRate};
        chunk->samples.assign(pending.begin(), pending.begin() + chunkFrames);
        pending.erase(pending.begin(), pending.begin() + chunkFrames);
        delivered += chunkFrames;
        deliverChunk(chunk);
    }
    swr_free(&resampler);
}

} // namespace kestrel
