#pragma once

#include "platform/camera/CameraSource.h"

#include <QCameraDevice>
#include <QList>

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
// objects live on the shared Qt media thread. A device that vanishes from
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
    void devicesChanged();

    const QCameraDevice device_;
    QCamera* camera_ = nullptr; // these live on the Qt media thread
    QMediaCaptureSession* session_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QMediaDevices* mediaDevices_ = nullptr;
    bool present_ = true;
    std::mutex frameMutex_;
    std::unique_ptr<PixelBufferPool> pool_;
    MediaTime lastPts_;
};

} // namespace kestrel
