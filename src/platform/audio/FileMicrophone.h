#pragma once

#include "platform/audio/MicrophoneSource.h"

#include <condition_variable>
#include <memory>
#include <thread>

namespace kestrel {

class MediaFileReader;

// Plays the audio stream of a file as a microphone: resampled to 48 kHz
// mono, in chunks of 1024 samples, paced in real time, looping at the end.
class FileMicrophone : public MicrophoneSource {
public:
    static constexpr int chunkFrames = 1024;

    // Null (and `error`) when the file has no playable audio.
    static std::shared_ptr<FileMicrophone> create(const std::string& path, std::string& error);
    ~FileMicrophone() override;

protected:
    SourceStatus startDevice() override;
    void stopDevice() override;

private:
    explicit FileMicrophone(std::string path);
    void run();

    const std::string path_;
    std::unique_ptr<MediaFileReader> reader_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread thread_;
};

} // namespace kestrel
