#pragma once

#include "platform/camera/CameraSource.h"

#include <condition_variable>
#include <memory>
#include <thread>

namespace kestrel {

class MediaFileReader;

// Plays the video stream of a file as a camera: frames converted to NV12
// full range, paced in real time at the file's own timing (thinned to the
// active frame rate when that is lower), looping at the end. Its one format
// is the file's picture size, offered for multi-camera use. A file that
// cannot be read any more ends delivery with stoppedDelivering.
class FileCamera : public CameraSource {
public:
    // Reads the file's size and frame rate; null (and `error`) when it has no playable video.
    static std::shared_ptr<FileCamera> create(const std::string& path, CameraPosition position, std::string& error);
    ~FileCamera() override;

    const std::string& path() const { return path_; }

protected:
    SourceStatus openDevice() override;
    SourceStatus startDevice() override;
    void stopDevice() override;

private:
    FileCamera(std::string path, CameraPosition position, CameraFormat format);
    void run();

    const std::string path_;
    std::unique_ptr<MediaFileReader> reader_; // used by the playing thread while running
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread thread_;
    MediaTime lastPts_;
};

} // namespace kestrel
