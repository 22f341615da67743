#pragma once

#include "platform/camera/CameraSource.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

namespace kestrel {

// A real camera through GStreamer directly: the device's own source element
// (pipewiresrc on a PipeWire desktop, v4l2src otherwise, as the system's
// device monitor makes it) → decodebin (MJPEG) → videoconvert → appsink.
// videoconvert turns whatever the camera sends into NV12 and the copy into
// a pooled buffer converts its colours exactly to what every source here
// delivers: full range, BT.709 (webcams' YUY2, NV12 and I420 are video
// range, BT.601 at SD sizes; MJPEG is full-range BT.601). The copy stays
// within the mapped picture's own plane sizes, and each frame is stamped with
// the device's capture time when it gives one (arrival otherwise), strictly
// increasing.
//
// The pipeline runs on GStreamer's streaming threads; nothing waits for the
// Qt event loop, so a busy main thread cannot stall a camera. A pipeline
// error or end of stream reports stoppedDelivering; a device that leaves
// the system reports disappeared, and returned when it is back.
class GstCamera : public CameraSource {
public:
    struct Device {
        std::string id;          // stable for the device: PipeWire node name, else its device path
        std::string name;        // what the system calls it
        CameraPosition facing = CameraPosition::unspecified;
        std::vector<CameraFormat> formats;
    };

    // Whether GStreamer and the elements the pipeline needs are installed.
    static bool isAvailable();
    // The video sources the system's device monitor lists now.
    static std::vector<Device> availableDevices();
    static std::shared_ptr<GstCamera> create(const Device& device, CameraPosition position, std::string& error);
    // A camera asked for by its id that is not connected now: it fails to
    // start, saying so, until the device appears, and then reports that it
    // returned. Until it has been seen it offers the usual webcam picture
    // (1280 x 720 at 30 fps), and takes whatever size the device sends.
    static std::shared_ptr<GstCamera> createAwaiting(const std::string& id, CameraPosition position, std::string& error);
    ~GstCamera() override;

    // Frames handed on, and refused (unreadable) since the last start. For tests.
    long deliveredFrames() const;

    bool isPresent() const override;
    bool reconnects() const override { return true; }

protected:
    SourceStatus startDevice() override;
    void stopDevice() override;

private:
    struct Impl;
    GstCamera(const Device& device, CameraPosition position);
    static void listen(const std::shared_ptr<GstCamera>& camera);
    void handleSample(GstSample* sample);
    void handleBusError(const std::string& message);

    std::unique_ptr<Impl> impl_;
};

} // namespace kestrel
