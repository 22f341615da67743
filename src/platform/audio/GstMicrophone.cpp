#include "platform/audio/GstMicrophone.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/GstDevices.h"
#include "platform/Log.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kestrel {

namespace {
// How far a chunk's time may stray from sample-count continuity before the
// stamp is taken afresh from it: beyond a late delivery, short of a lost
// stretch of sound that would put the picture out of step.
constexpr double kReanchorSeconds = 0.030;
constexpr int kLateChunksForAGap = 4;

bool isOutputMonitor(GstDevice* device)
{
    // PulseAudio (and pipewire-pulse) list every output's monitor as an input.
    return gstdevices::property(device, "device.class") == "monitor";
}
} // namespace

struct GstMicrophone::Impl {
    std::mutex deviceMutex;
    GstDevice* device = nullptr; // owned reference; the newest one when the device came back
    std::string id;
    int watchId = 0;
    std::atomic<bool> present{true};

    std::mutex pipelineMutex;
    GstElement* pipeline = nullptr;
    std::atomic<bool> stopReported{false}; // told the owner it stopped; the next delivery says it is back
    std::atomic<bool> failed{false};

    std::mutex chunkMutex;
    MediaTime nextPts;
    bool previousHadTime = false;
    int lateChunks = 0;      // in a row, later than the count by more than kReanchorSeconds
    double leastExcess = 0;  // the least of those, in seconds
    std::atomic<long> delivered{0};

    ~Impl()
    {
        if (watchId)
            gstdevices::removeListener(watchId);
        if (device)
            gst_object_unref(device);
    }
};

bool GstMicrophone::isAvailable()
{
    if (!gstdevices::initialised())
        return false;
    for (const char* name : {"audioconvert", "audioresample", "capsfilter", "appsink"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory)
            return false;
        gst_object_unref(factory);
    }
    return true;
}

std::vector<GstMicrophone::Device> GstMicrophone::availableDevices()
{
    std::vector<Device> devices;
    if (!isAvailable())
        return devices;
    GList* list = gstdevices::devices("Audio/Source");
    for (GList* item = list; item; item = item->next) {
        auto* device = GST_DEVICE(item->data);
        if (isOutputMonitor(device))
            continue;
        Device d;
        d.id = gstdevices::idOf(device);
        gchar* name = gst_device_get_display_name(device);
        d.name = name ? name : d.id;
        g_free(name);
        if (!d.id.empty() && std::none_of(devices.begin(), devices.end(), [&](const Device& other) { return other.id == d.id; }))
            devices.push_back(std::move(d));
    }
    g_list_free_full(list, gst_object_unref);
    return devices;
}

std::shared_ptr<GstMicrophone> GstMicrophone::create(const Device& wanted, std::string& error)
{
    if (!isAvailable()) {
        error = "GStreamer (with its base plugins) is not installed";
        return nullptr;
    }
    auto microphone = std::shared_ptr<GstMicrophone>(new GstMicrophone(wanted));
    GList* list = gstdevices::devices("Audio/Source");
    for (GList* item = list; item && !microphone->impl_->device; item = item->next) {
        if (gstdevices::idOf(GST_DEVICE(item->data)) == wanted.id)
            microphone->impl_->device = GST_DEVICE(gst_object_ref(item->data));
    }
    g_list_free_full(list, gst_object_unref);
    if (!microphone->impl_->device) {
        error = "the microphone " + wanted.name + " is gone";
        return nullptr;
    }
    GstMicrophone* self = microphone.get(); // the listener is removed before the microphone goes
    microphone->impl_->watchId = gstdevices::addListener([self](GstDevice* device, bool added) {
        if (gstdevices::idOf(device) != self->impl_->id)
            return;
        if (added) {
            // The element for the next start is made from the device as it is now.
            std::lock_guard lock(self->impl_->deviceMutex);
            gst_object_unref(self->impl_->device);
            self->impl_->device = GST_DEVICE(gst_object_ref(device));
        }
        if (self->impl_->present.exchange(added) == added)
            return;
        log::info(log::Category::capture, "Microphone %{public}s %{public}s", self->uniqueId(), added ? "returned" : "disappeared");
        self->reportEvent(added ? SourceEvent::returned : SourceEvent::disappeared);
    }, [self] { return !self->impl_->present.load(); });
    return microphone;
}

GstMicrophone::GstMicrophone(const Device& device)
    : MicrophoneSource("gst:" + device.id, device.name, "gst")
    , impl_(std::make_unique<Impl>())
{
    impl_->id = device.id;
}

GstMicrophone::~GstMicrophone()
{
    // The device listener first: it reaches into impl_, and a device event
    // may be delivered on the monitor's thread right now (removal waits for it).
    if (impl_->watchId) {
        gstdevices::removeListener(impl_->watchId);
        impl_->watchId = 0;
    }
    stop();
    impl_.reset();
}

bool GstMicrophone::isPresent() const
{
    return impl_->present.load();
}

long GstMicrophone::deliveredChunks() const
{
    return impl_->delivered.load();
}

SourceStatus GstMicrophone::startDevice()
{
    auto& d = *impl_;
    GstElement* source = nullptr;
    {
        std::lock_guard lock(d.deviceMutex);
        source = gst_device_create_element(d.device, nullptr);
    }
    if (!source)
        return SourceStatus::failure("GStreamer cannot open the microphone " + localizedName());
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !convert || !resample || !filter || !sink) {
        for (GstElement* e : {source, pipeline, convert, resample, filter, sink})
            if (e)
                gst_object_unref(e);
        return SourceStatus::failure("GStreamer lacks an element the microphone needs (base plugins)");
    }
    char want[128];
    std::snprintf(want, sizeof want, "audio/x-raw,format=F32LE,layout=interleaved,rate=%d,channels=%d", sampleRate, channelCount);
    GstCaps* caps = gst_caps_from_string(want);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Every chunk, in order: the consumer only queues them.
    g_object_set(sink, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, filter, sink, nullptr);
    if (!gst_element_link_many(source, convert, resample, filter, sink, nullptr)) {
        gst_object_unref(pipeline);
        return SourceStatus::failure("the microphone " + localizedName() + " offers no sound GStreamer can read");
    }

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (sample) {
            static_cast<GstMicrophone*>(self)->handleSample(sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    gstdevices::watchBus(pipeline, [this](const std::string& why) { handleBusError(why); }, "the microphone ended its stream");

    {
        std::lock_guard lock(d.chunkMutex);
        d.nextPts = MediaTime::invalid();
        d.previousHadTime = false;
        d.lateChunks = 0;
    }
    d.failed = false;
    d.delivered = 0;
    {
        std::lock_guard lock(d.pipelineMutex);
        d.pipeline = pipeline;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stopDevice();
        return SourceStatus::failure("the microphone " + localizedName() + " could not start (in use, or gone)");
    }
    log::info(log::Category::capture, "Microphone %{public}s started through GStreamer", uniqueId());
    return SourceStatus::ok();
}

void GstMicrophone::stopDevice()
{
    auto& d = *impl_;
    GstElement* pipeline = nullptr;
    {
        std::lock_guard lock(d.pipelineMutex);
        std::swap(pipeline, d.pipeline);
    }
    // Returns once the streaming threads are done: nothing arrives after this.
    gstdevices::stopPipeline(pipeline);
}

void GstMicrophone::handleBusError(const std::string& message)
{
    auto& d = *impl_;
    if (!isRunning() || d.failed.exchange(true))
        return;
    log::error(log::Category::capture, "Microphone %{public}s stopped delivering: %{public}s", uniqueId(), message);
    reportEvent(SourceEvent::stoppedDelivering);
    d.stopReported = true;
}

void GstMicrophone::handleSample(GstSample* sample)
{
    auto& d = *impl_;
    if (!isRunning())
        return;
    const auto arrival = captureclock::now();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    auto chunk = std::make_shared<AudioChunk>();
    chunk->sampleRate = sampleRate;
    chunk->channels = channelCount;
    const std::size_t count = map.size / sizeof(float); // the caps fix F32LE mono
    chunk->samples.resize(count);
    if (count > 0)
        std::memcpy(chunk->samples.data(), map.data, count * sizeof(float));
    gst_buffer_unmap(buffer, &map);
    if (count == 0)
        return;
    const MediaTime duration{static_cast<std::int64_t>(count), sampleRate};

    GstElement* pipeline = nullptr;
    {
        std::lock_guard lock(d.pipelineMutex);
        if (d.pipeline)
            pipeline = GST_ELEMENT(gst_object_ref(d.pipeline));
    }
    // The newest sample arrived about now: without a device time the chunk
    // began its length earlier. A device time counts only when the chunk
    // before had one too: PipeWire's adapters stamp the first buffer of a
    // stream and no other, and a lone stamp on another clock would set the
    // whole recording off.
    const auto deviceTime = gstdevices::captureTimeOf(pipeline, buffer, arrival);
    if (pipeline)
        gst_object_unref(pipeline);
    std::lock_guard lock(d.chunkMutex);
    const MediaTime captured = deviceTime && d.previousHadTime ? *deviceTime
                                                               : arrival - duration.convertScale(arrival.timescale);
    d.previousHadTime = deviceTime.has_value();
    // A chunk's own time is never earlier than its capture (it cannot arrive
    // before it was recorded): the count running later than that is wrong at
    // once. One that looks late may only have been delivered late: only when
    // several chunks in a row say so were samples lost, and the count moves
    // on by the least of what they said.
    const double excess = d.nextPts.isValid() ? (captured - d.nextPts).seconds() : 0;
    if (!d.nextPts.isValid() || excess < -kReanchorSeconds) {
        d.nextPts = captured.convertScale(sampleRate);
        d.lateChunks = 0;
    } else if (excess > kReanchorSeconds) {
        d.leastExcess = d.lateChunks == 0 ? excess : std::min(d.leastExcess, excess);
        if (++d.lateChunks >= kLateChunksForAGap) {
            d.nextPts = d.nextPts + MediaTime::fromSeconds(d.leastExcess, sampleRate);
            d.lateChunks = 0;
        }
    } else {
        d.lateChunks = 0;
    }
    chunk->pts = d.nextPts;
    d.nextPts = d.nextPts + duration;
    if (d.stopReported.exchange(false))
        reportEvent(SourceEvent::returned); // restarted after an error, and delivering
    ++d.delivered;
    deliverChunk(chunk);
}

} // namespace kestrel
