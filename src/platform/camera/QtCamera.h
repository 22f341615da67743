#pragma once

#include "platform/camera/CameraSource.h"

#include <QCameraDevice>
#include <QList>

#include <chrono>
#include <memory>

class QCamera;
class QMediaCaptureSession;
class QMediaDevices;
class QVideoFrame;
class QVideoSink;

namespace kestrel {

// A real camera through Qt Multimedia (QCamera → QMediaCaptureSession →
// QVideoSink). Formats come from the device's QCameraFormats grouped by
// size; frames are converted to NV12 straight from the mapped QVideoFrame
// into a pooled buffer and stamped on the capture clock on arrival. The Qt
// objects live on the shared Qt media thread, the video sink on the sink
// thread (see QtMediaThread.h). A device that vanishes from
// the system reports disappeared, and returned when it is back; a camera
// error reports stoppedDelivering.
class QtCamera : public CameraSource {
public:
    static QList<QCameraDevice> availableDevices();
    // The camera in the role `position` (whatever way the device says it faces).
    static std::shared_ptr<QtCamera> create(const QCameraDevice& device, CameraPosition position, std::string& error);
    ~QtCamera() override;

    // The device's formats grouped by picture size (exposed for tests).
    static std::vector<CameraFormat> formatsOf(const QCameraDevice& device);

protected:
    SourceStatus startDevice() override;
    void stopDevice() override;
    void configurationDidChange() override;

private:
    QtCamera(const QCameraDevice& device, CameraPosition position, std::vector<CameraFormat> formats, double maxZoom, bool torch);
    void handleFrame(const QVideoFrame& frame);
    // Frame thread, under frameMutex_: counts a refused frame and logs now and then.
    void dropMalformed(const QVideoFrame& frame, const char* why);
    void devicesChanged();

    const QCameraDevice device_;
    QCamera* camera_ = nullptr; // these live on the Qt media thread
    QMediaCaptureSession* session_ = nullptr;
    QVideoSink* sink_ = nullptr; // lives on the sink thread
    QMediaDevices* mediaDevices_ = nullptr;
    bool present_ = true;
    std::mutex frameMutex_;
    std::unique_ptr<PixelBufferPool> pool_;
    MediaTime lastPts_;
    std::vector<std::uint8_t> staging_; // frame thread: the mapped planes copied without faulting
    int malformedDropped_ = 0;
    std::chrono::steady_clock::time_point lastMalformedLog_;
};

} // namespace kestrel
