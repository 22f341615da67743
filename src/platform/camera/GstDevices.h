#pragma once

#include "platform/media/MediaTime.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _GList GList;
typedef struct _GstDevice GstDevice;
typedef struct _GstStructure GstStructure;
typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;

namespace kestrel::gstdevices {

// Whether GStreamer started (once per process).
bool initialised();

// A device's id, stable for as long as it is plugged in: its PipeWire node
// name, else its device path, else what the system calls it.
std::string idOf(GstDevice* device);
// A string field of a device's properties ("" when absent).
std::string property(GstDevice* device, const char* field);
std::string stringField(const GstStructure* s, const char* field);

// The cameras (Video/Source) and microphones (Audio/Source) the system's
// device monitor sees now, as owned references: free the list with
// g_list_free_full(list, gst_object_unref). Null when nothing is listed.
GList* devices(const char* deviceClass);

// When a buffer was captured, on the capture clock: the device's own time
// (the buffer's timestamp on the pipeline's running clock), carried over by
// how long ago that was (`arrival` is now on the capture clock). Empty when
// the buffer has none or it is implausible (in the future, or over a second old).
std::optional<MediaTime> captureTimeOf(GstElement* pipeline, GstBuffer* buffer, MediaTime arrival);

// Reports a pipeline's error, or its end of stream (as `endOfStream`), to
// `failed` on the streaming thread that hit it. Until stopPipeline().
void watchBus(GstElement* pipeline, std::function<void(const std::string& why)> failed, const std::string& endOfStream);
// Stops a pipeline and releases it: returns once its streaming threads are
// done, so nothing is delivered after it.
void stopPipeline(GstElement* pipeline);

// Listening for devices leaving (added = false) and arriving. The listener
// runs on the monitor's own thread and must be quick.
using Listener = std::function<void(GstDevice*, bool added)>;
// `watchClosely` (any thread, quick): whether the device is missing or sends
// nothing now; while one says so, the device list is also read every two
// seconds, for changes the monitor's messages may have missed.
int addListener(Listener listener, std::function<bool()> watchClosely = {});
void removeListener(int id);

// GStreamer (1.22) hands each device provider's news to one device monitor
// of the process only: the one that added its filter last. A monitor made
// after this list's (Qt Multimedia's, when its backend starts) leaves this
// list hearing nothing more, and hears every device of every class itself.
// This starts one more monitor of this list's, over every provider, so the
// news comes here again and no longer there. Call once that other monitor
// has started; later calls do nothing. Any thread.
void takeDeviceMessages();

} // namespace kestrel::gstdevices
