#pragma once

#include "platform/audio/MicrophoneSource.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _GstSample GstSample;

namespace kestrel {

// A real microphone through GStreamer directly: the device's own source
// element (pipewiresrc on a PipeWire desktop, pulsesrc or alsasrc otherwise,
// as the system's device monitor makes it) → audioconvert → audioresample →
// appsink, 48 kHz mono float. Chunks are stamped with the device's capture
// time of their first sample, carried over to the capture clock, and kept
// sample-continuous: a chunk follows the previous one by its sample count
// unless its own time says it is more than 30 ms off (a gap, a device
// that skipped), when the stamp is taken afresh. Without device times the
// stamp is the arrival time less the chunk's length.
//
// Reports stoppedDelivering on a pipeline error or end of stream, and
// disappeared / returned when the device leaves and comes back.
class GstMicrophone : public MicrophoneSource {
public:
    struct Device {
        std::string id;   // stable for the device: PipeWire node name, else its device path
        std::string name; // what the system calls it
    };

    static bool isAvailable();
    // The system's inputs now, without the monitors of its outputs.
    static std::vector<Device> availableDevices();
    static std::shared_ptr<GstMicrophone> create(const Device& device, std::string& error);
    ~GstMicrophone() override;

    // Chunks handed on since the last start. For tests.
    long deliveredChunks() const;

    bool isPresent() const override;
    bool reconnects() const override { return true; }

protected:
    SourceStatus startDevice() override;
    void stopDevice() override;

private:
    struct Impl;
    explicit GstMicrophone(const Device& device);
    void handleSample(GstSample* sample);
    void handleBusError(const std::string& message);

    std::unique_ptr<Impl> impl_;
};

} // namespace kestrel
