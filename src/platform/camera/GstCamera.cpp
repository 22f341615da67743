/*
 * Finds cameras through GStreamer's device list and runs each one as a pipeline: source, size and
 * rate filter, decodebin, videoconvert, NV12 filter, appsink. Each start builds a new pipeline and
 * each stop takes it down; in between, the appsink callback copies every accepted picture into a
 * pooled buffer as full-range BT.709, gives it an increasing time and delivers it. A device
 * listener runs alongside, swapping in the newest device object and reporting when the camera
 * leaves or returns. Three mutexes split the shared state: the device, the pipeline pointer, and
 * what the frame path uses. The atomics link the listener, bus and frame callbacks without a lock.
 */
#include "platform/camera/GstCamera.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/ColourConversion.h"
#include "platform/camera/GstDevices.h"
#include "platform/Log.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kestrel {

using gstdevices::idOf;

namespace {

// A zero or negative denominator yields 0, which rateBounds() ignores. 30000/1001 yields about
// 29.97.
double fractionOf(const GValue* v)
{
    const int d = gst_value_get_fraction_denominator(v);
    return d > 0 ? static_cast<double>(gst_value_get_fraction_numerator(v)) / d : 0;
}

// The lowest and highest rate a caps structure's "framerate" allows (0 when absent).
void rateBounds(const GValue* v, double& low, double& high)
{
    // `low` and `high` accumulate across the recursion into lists, so the caller starts both at 0.
    // A list of 15/1 and 30/1 gives 15 and 30. Rates of 0 are not counted: a range from 0/1 to
    // 30/1 gives 30 for both.
    if (!v)
        return;
    auto take = [&](double rate) {
        if (rate <= 0)
            return;
        low = low > 0 ? std::min(low, rate) : rate;
        high = std::max(high, rate);
    };
    if (GST_VALUE_HOLDS_FRACTION(v)) {
        take(fractionOf(v));
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
        take(fractionOf(gst_value_get_fraction_range_min(v)));
        take(fractionOf(gst_value_get_fraction_range_max(v)));
    } else if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint i = 0; i < gst_value_list_get_size(v); ++i)
            rateBounds(gst_value_list_get_value(v, i), low, high);
    }
}

// Sizes a structure allows: its fixed size, or the usual webcam sizes inside its ranges.
std::vector<std::pair<int, int>> sizesOf(const GstStructure* s)
{
    int w = 0, h = 0;
    // Both sides must be fixed, or both be ranges. Any other form, such as a list of widths or one
    // fixed side with one ranged, yields no size, and formatsOf() then adds nothing for that
    // structure.
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h))
        return {{w, h}};
    const GValue* wv = gst_structure_get_value(s, "width");
    const GValue* hv = gst_structure_get_value(s, "height");
    if (!wv || !hv || !GST_VALUE_HOLDS_INT_RANGE(wv) || !GST_VALUE_HOLDS_INT_RANGE(hv))
        return {};
    std::vector<std::pair<int, int>> sizes;
    for (auto [cw, ch] : {std::pair{1920, 1080}, std::pair{1280, 720}, std::pair{640, 480}}) {
        if (cw >= gst_value_get_int_range_min(wv) && cw <= gst_value_get_int_range_max(wv)
            && ch >= gst_value_get_int_range_min(hv) && ch <= gst_value_get_int_range_max(hv))
            sizes.emplace_back(cw, ch);
    }
    return sizes;
}

// The device's picture formats grouped by size, in the device's order,
// fastest frame-rate range first.
std::vector<CameraFormat> formatsOf(GstCaps* caps)
{
    std::vector<CameraFormat> formats;
    if (!caps)
        return formats;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const std::string kind = gst_structure_get_name(s);
        if (kind != "video/x-raw" && kind != "image/jpeg")
            continue;
        double low = 0, high = 0;
        rateBounds(gst_structure_get_value(s, "framerate"), low, high);
        // A structure without a frame rate counts as 30 to 30, and rates below 1 are raised to 1.
        const FrameRateRange range{std::max(1.0, low > 0 ? low : 30.0), std::max(1.0, high > 0 ? high : 30.0)};
        for (auto [w, h] : sizesOf(s)) {
            if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
                continue;
            // Raw and JPEG structures of the same size share one entry. An equal rate range is
            // added once, so a size offered both ways at 30 lists it a single time.
            auto it = std::find_if(formats.begin(), formats.end(), [&](const auto& f) { return f.width == w && f.height == h; });
            if (it == formats.end()) {
                formats.push_back(CameraFormat{w, h, true, {}});
                it = formats.end() - 1;
            }
            auto& ranges = it->videoSupportedFrameRateRanges;
            if (std::find(ranges.begin(), ranges.end(), range) == ranges.end())
                ranges.push_back(range);
        }
    }
    // The sort is stable, so ranges with the same maximum keep the order in which the device
    // listed them.
    for (auto& f : formats)
        std::stable_sort(f.videoSupportedFrameRateRanges.begin(), f.videoSupportedFrameRateRanges.end(),
                         [](const auto& a, const auto& b) { return a.maxFrameRate > b.maxFrameRate; });
    return formats;
}

} // namespace

struct GstCamera::Impl {
    std::mutex deviceMutex;
    // Guarded by deviceMutex once the listener is registered, because the listener may release
    // this object and store a newer one at any moment.
    GstDevice* device = nullptr; // owned reference; the newest one when the device came back
    std::string id;
    int watchId = 0; // listening for the device leaving and returning
    // Starts true, since create() succeeds only with a device in hand. createAwaiting() sets it
    // false before listening, so that the first arrival counts as a change.
    std::atomic<bool> present{true};
    bool anySize = false; // made before the device was seen: its own sizes are not known

    std::mutex pipelineMutex; // start/stop against the bus handlers
    GstElement* pipeline = nullptr;
    // Outlives a restart on purpose: startDevice() clears `failed` but leaves this set, so that
    // the first picture of the new run reports the return.
    std::atomic<bool> stopReported{false}; // told the owner it stopped; the next delivery says it is back
    std::atomic<bool> failed{false}; // this run already reported that it stopped delivering
    std::atomic<std::chrono::steady_clock::rep> startedAt{0}; // of the newest start

    std::mutex frameMutex;
    std::unique_ptr<PixelBufferPool> pool;
    GstVideoColorimetry colorimetry{};           // of the pictures `colours` was made for
    std::unique_ptr<ToFullRange709> colours;
    MediaTime lastPts;
    std::atomic<long> delivered{0};
    // Pictures refused since the last log line; like lastRefusedLog, used under frameMutex.
    int refused = 0;
    std::chrono::steady_clock::time_point lastRefusedLog;

    ~Impl()
    {
        // GstCamera's destructor has removed the listener and zeroed watchId by the time it resets
        // impl_, so nothing can replace `device` while it is released below.
        if (watchId)
            gstdevices::removeListener(watchId);
        if (device)
            gst_object_unref(device);
    }
};

bool GstCamera::isAvailable()
{
    if (!gstdevices::initialised())
        return false;
    for (const char* name : {"capsfilter", "decodebin", "videoconvert", "appsink"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory)
            return false;
        // The lookup returned a reference of its own; only the factory's existence matters here.
        gst_object_unref(factory);
    }
    return true;
}

std::vector<GstCamera::Device> GstCamera::availableDevices()
{
    std::vector<Device> devices;
    if (!isAvailable())
        return devices;
    // The list and a reference to each device belong to this function. What is kept gets copied
    // into Device, so all of it can be released at the end.
    GList* list = gstdevices::devices("Video/Source");
    for (GList* item = list; item; item = item->next) {
        auto* device = GST_DEVICE(item->data);
        Device d;
        d.id = idOf(device);
        gchar* name = gst_device_get_display_name(device);
        d.name = name ? name : d.id;
        g_free(name);
        GstCaps* caps = gst_device_get_caps(device);
        d.formats = formatsOf(caps);
        if (caps)
            gst_caps_unref(caps);
        // Devices without an id or a usable format are left out, since create() looks a camera up
        // by its id and rejects one without formats. When two share an id, the first listed is
        // kept.
        if (!d.id.empty() && !d.formats.empty()
            && std::none_of(devices.begin(), devices.end(), [&](const Device& other) { return other.id == d.id; }))
            devices.push_back(std::move(d));
    }
    g_list_free_full(list, gst_object_unref);
    return devices;
}

std::shared_ptr<GstCamera> GstCamera::create(const Device& wanted, CameraPosition position, std::string& error)
{
    if (!isAvailable()) {
        error = "GStreamer (with its base and good plugins) is not installed";
        return nullptr;
    }
    if (wanted.formats.empty()) {
        error = "the camera " + wanted.name + " reports no video formats";
        return nullptr;
    }
    auto camera = std::shared_ptr<GstCamera>(new GstCamera(wanted, position));
    // The device object itself, found again by its id: the source element is made from it.
    GList* list = gstdevices::devices("Video/Source");
    // No lock is needed here: the listener, the other writer of `device`, is not registered until
    // listen() below. The extra reference keeps the object alive after the list is freed.
    for (GList* item = list; item && !camera->impl_->device; item = item->next) {
        if (idOf(GST_DEVICE(item->data)) == wanted.id)
            camera->impl_->device = GST_DEVICE(gst_object_ref(item->data));
    }
    g_list_free_full(list, gst_object_unref);
    if (!camera->impl_->device) {
        error = "the camera " + wanted.name + " is gone";
        return nullptr;
    }

    listen(camera);
    return camera;
}

std::shared_ptr<GstCamera> GstCamera::createAwaiting(const std::string& id, CameraPosition position, std::string& error)
{
    if (!isAvailable()) {
        error = "GStreamer (with its base and good plugins) is not installed";
        return nullptr;
    }
    // The real formats are unknown until the device appears, so 1280 x 720 at 30 stands in as the
    // format to ask for. anySize lets startDevice() accept another size if the device has no such
    // picture.
    Device wanted{id, id, CameraPosition::unspecified, {CameraFormat{1280, 720, true, {FrameRateRange{30, 30}}}}};
    auto camera = std::shared_ptr<GstCamera>(new GstCamera(wanted, position));
    camera->impl_->present = false;
    camera->impl_->anySize = true;
    listen(camera);
    // It may have appeared between the caller's listing and the listener.
    GList* list = gstdevices::devices("Video/Source");
    for (GList* item = list; item; item = item->next) {
        if (idOf(GST_DEVICE(item->data)) != id)
            continue;
        std::lock_guard lock(camera->impl_->deviceMutex);
        // If the listener got there first, its device object is kept. Setting `present` here
        // reports no event, and a later "added" for the same device then finds it true and stays
        // quiet as well.
        if (!camera->impl_->device) {
            camera->impl_->device = GST_DEVICE(gst_object_ref(item->data));
            camera->impl_->present = true;
        }
        break;
    }
    g_list_free_full(list, gst_object_unref);
    return camera;
}

void GstCamera::listen(const std::shared_ptr<GstCamera>& camera)
{
    // A shared pointer held by the listener would keep the camera alive and its destructor, which
    // removes the listener, would not run.
    GstCamera* self = camera.get(); // the listener is removed before the camera goes
    camera->impl_->watchId = gstdevices::addListener([self](GstDevice* device, bool added) {
        if (idOf(device) != self->impl_->id)
            return;
        if (added) {
            // The element for the next start is made from the device as it is now.
            std::lock_guard lock(self->impl_->deviceMutex);
            if (self->impl_->device)
                gst_object_unref(self->impl_->device);
            self->impl_->device = GST_DEVICE(gst_object_ref(device));
        }
        // exchange() returns the previous state, so only a real change is logged and reported. The
        // device object above is replaced even without a change, because the next start needs the
        // newest one.
        if (self->impl_->present.exchange(added) == added)
            return;
        log::info(log::Category::capture, "Camera %{public}s %{public}s", self->uniqueId(), added ? "returned" : "disappeared");
        self->reportEvent(added ? SourceEvent::returned : SourceEvent::disappeared);
    }, [self] {
        // Gone, failed, or running without a picture for two seconds: maybe
        // unplugged without the monitor saying so.
        const auto& d = *self->impl_;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto twoSeconds = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(2)).count();
        // Counting from the later of the last picture and the newest start gives each run its own
        // two seconds. One second after a restart the answer is still no, even if the last picture
        // is ten minutes old.
        const auto last = std::max(self->lastDelivery().time_since_epoch().count(), d.startedAt.load());
        return !d.present || d.stopReported || (self->isRunning() && now - last > twoSeconds);
    });
}

bool GstCamera::isPresent() const
{
    return impl_->present.load();
}

GstCamera::GstCamera(const Device& device, CameraPosition position)
    : CameraSource(Identity{"gst:" + device.id, device.name, "gst", position, CameraDeviceType::builtInWideAngleCamera},
                   Capabilities{device.formats, 0, 1, 1, false})
    , impl_(std::make_unique<Impl>())
{
    // Kept without the "gst:" prefix of the camera's identity, because the listener compares it
    // with idOf().
    impl_->id = device.id;
}

GstCamera::~GstCamera()
{
    // The device listener first: it reaches into impl_, and a device event
    // may be delivered on the monitor's thread right now (removal waits for it).
    if (impl_->watchId) {
        // Zeroing watchId keeps ~Impl from removing the same listener again.
        gstdevices::removeListener(impl_->watchId);
        impl_->watchId = 0;
    }
    // Has to run here rather than in the base destructor, where virtual calls no longer reach this
    // class's stopDevice(), and before the reset below, because the streaming callbacks use impl_.
    stop();
    impl_.reset();
}

long GstCamera::deliveredFrames() const
{
    return impl_->delivered.load();
}

SourceStatus GstCamera::startDevice()
{
    auto& d = *impl_;
    const auto format = activeFormat();
    // A frame duration of 1001/30000 s is 29.97 frames per second and rounds to 30. A camera
    // offering exactly 30000/1001 does not match 30/1 and is caught by the alternatives without a
    // rate in `want`.
    const int rate = std::max(1, static_cast<int>(std::lround(1.0 / activeVideoMinFrameDuration().seconds())));

    // A device known to be unplugged is not asked: its node is gone, and
    // waiting for it would only hold up the other devices.
    if (!d.present)
        return SourceStatus::failure(localizedName() + " is not connected");
    GstElement* source = nullptr;
    {
        // The element is made under the lock because the listener could otherwise release the
        // device in the middle of the call.
        std::lock_guard lock(d.deviceMutex);
        source = d.device ? gst_device_create_element(d.device, nullptr) : nullptr;
    }
    if (!source)
        return SourceStatus::failure("GStreamer cannot open the camera " + localizedName());
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* nv12 = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !filter || !decode || !convert || !nv12 || !sink) {
        // Nothing has been added to the pipeline yet, so each element is released on its own.
        // After gst_bin_add_many() the pipeline owns them all, and releasing it is enough.
        for (GstElement* e : {source, pipeline, filter, decode, convert, nv12, sink})
            if (e)
                gst_object_unref(e);
        return SourceStatus::failure("GStreamer lacks an element the camera needs (base and good plugins)");
    }
    // The active size at the wanted rate, else at any rate the device offers; raw or MJPEG.
    // A camera made before its device was seen takes any size after those.
    char want[512];
    // The order of the alternatives is the order of preference: the wanted rate first, raw before
    // JPEG at each step, and any size last.
    std::snprintf(want, sizeof want,
                  "video/x-raw,width=%d,height=%d,framerate=%d/1; image/jpeg,width=%d,height=%d,framerate=%d/1; "
                  "video/x-raw,width=%d,height=%d; image/jpeg,width=%d,height=%d%s",
                  format.width, format.height, rate, format.width, format.height, rate, format.width, format.height,
                  format.width, format.height, d.anySize ? "; video/x-raw; image/jpeg" : "");
    GstCaps* wantCaps = gst_caps_from_string(want);
    g_object_set(filter, "caps", wantCaps, nullptr);
    // The filter's property holds its own reference, so this one can go.
    gst_caps_unref(wantCaps);
    // NV12 in the camera's own colours; the copy makes them full-range BT.709.
    GstCaps* outCaps = gst_caps_from_string("video/x-raw,format=NV12");
    g_object_set(nv12, "caps", outCaps, nullptr);
    gst_caps_unref(outCaps);
    // The newest pictures only: a slow consumer skips frames instead of queueing them.
    g_object_set(sink, "max-buffers", 2u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);

    gst_bin_add_many(GST_BIN(pipeline), source, filter, decode, convert, nv12, sink, nullptr);
    // decode and convert stay unlinked here: decodebin has no output pad until it has seen what
    // the stream contains. The "pad-added" handler below makes that link.
    if (!gst_element_link(source, filter) || !gst_element_link(filter, decode) || !gst_element_link_many(convert, nv12, sink, nullptr)) {
        gst_object_unref(pipeline);
        return SourceStatus::failure("the camera " + localizedName() + " offers no " + std::to_string(format.width) + "x"
                                     + std::to_string(format.height) + " picture GStreamer can read");
    }
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer convertElement) {
                         GstPad* target = gst_element_get_static_pad(GST_ELEMENT(convertElement), "sink");
                         // Only the first pad is connected; if decodebin exposes more, they stay
                         // unlinked because the converter has a single input.
                         if (!gst_pad_is_linked(target))
                             gst_pad_link(pad, target);
                         gst_object_unref(target);
                     }),
                     convert);

    GstAppSinkCallbacks callbacks{};
    // Runs on a streaming thread. Flow OK is returned even when the picture was dropped or
    // refused, since an error here would end the stream over one picture. The sample is released
    // right after handleSample(), which therefore has to copy what it keeps.
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (sample) {
            static_cast<GstCamera*>(self)->handleSample(sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    // The appsink copies the callback table, so a local one will do. It keeps `this` as a plain
    // pointer, which is why the pipeline must be stopped before the camera goes.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    gstdevices::watchBus(pipeline, [this](const std::string& why) { handleBusError(why); }, "the camera ended its stream");

    {
        std::lock_guard lock(d.frameMutex);
        // Without this reset, times of an earlier run could push the first picture of the new one
        // forward in handleSample().
        d.lastPts = {};
    }
    // All of this, including the pipeline pointer, is set before PLAYING, because pictures and bus
    // messages can arrive before gst_element_set_state() returns.
    d.failed = false;
    d.delivered = 0;
    d.startedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    {
        std::lock_guard lock(d.pipelineMutex);
        d.pipeline = pipeline;
    }
    // Only an immediate failure is caught here. A state change still in progress also passes, so
    // ok() does not mean that a picture has arrived; later trouble comes through handleBusError().
    // stopDevice() takes the stored pipeline back out and stops it.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stopDevice();
        return SourceStatus::failure("the camera " + localizedName() + " could not start (in use, or gone)");
    }
    log::info(log::Category::capture, "Camera %{public}s started through GStreamer at %dx%d", uniqueId(), format.width,
              format.height);
    return SourceStatus::ok();
}

void GstCamera::stopDevice()
{
    auto& d = *impl_;
    GstElement* pipeline = nullptr;
    {
        std::lock_guard lock(d.pipelineMutex);
        // Taking the pointer out under the lock means one caller gets the pipeline and a second
        // finds null. The stop itself happens outside the lock: it waits for the streaming
        // threads, and handleSample() takes pipelineMutex on one of them, so holding it here could
        // deadlock.
        std::swap(pipeline, d.pipeline);
    }
    // Returns once the streaming threads are done: nothing arrives after this.
    gstdevices::stopPipeline(pipeline);
}

void GstCamera::handleBusError(const std::string& message)
{
    auto& d = *impl_;
    // The running check comes first, so an error outside a run does not use up the single report
    // that `failed` allows per run.
    if (!isRunning() || d.failed.exchange(true))
        return;
    log::error(log::Category::capture, "Camera %{public}s stopped delivering: %{public}s", uniqueId(), message);
    reportEvent(SourceEvent::stoppedDelivering);
    d.stopReported = true;
}

void GstCamera::handleSample(GstSample* sample)
{
    auto& d = *impl_;
    if (!isRunning())
        return;
    // Read before taking the lock and copying, so that neither delays the time used when the
    // buffer has none of its own.
    const auto arrival = captureclock::now();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    // Held until the picture has been delivered, so pictures leave one at a time in the order of
    // their times. pipelineMutex is taken inside it further down; code that needs both must keep
    // that order.
    std::lock_guard lock(d.frameMutex);
    auto refuse = [&](const char* why) {
        ++d.refused;
        const auto now = std::chrono::steady_clock::now();
        // The first refusal is logged at once, later ones at most every ten seconds with their
        // count. At 30 bad pictures a second the second line reports about 300.
        if (d.lastRefusedLog != std::chrono::steady_clock::time_point{} && now - d.lastRefusedLog < std::chrono::seconds(10))
            return;
        d.lastRefusedLog = now;
        log::error(log::Category::capture, "Camera %{public}s: dropped %d unreadable frame(s), last %{public}s", uniqueId(),
                   d.refused, why);
        d.refused = 0;
    };
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps))
        return refuse("a picture without a described format");
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_NV12 || width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return refuse("a picture of an unexpected format or size");
    if (!d.pool || d.pool->width() != width || d.pool->height() != height)
        d.pool = std::make_unique<PixelBufferPool>(PixelFormat::nv12, width, height, 6);
    // Acquired before the picture is mapped, so giving up here leaves nothing to unmap.
    auto target = d.pool->acquire();
    if (!target)
        return; // consumers hold every buffer: dropped
    // Mapping checks the buffer against the format's plane sizes: a short
    // buffer fails here instead of being read past its end.
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return refuse("a picture shorter than its format");
    // Building the tables is too much work for every picture, so they are kept until the
    // colorimetry changes.
    if (!d.colours || !gst_video_colorimetry_is_equal(&d.colorimetry, &info.colorimetry)) {
        d.colorimetry = info.colorimetry;
        const auto matrix = info.colorimetry.matrix;
        // FCC is treated as BT.601, and a matrix not named here, unknown included, as BT.709. Only
        // an explicit 0 to 255 range counts as full; an unknown one is read as video range.
        d.colours = std::make_unique<ToFullRange709>(
            matrix == GST_VIDEO_COLOR_MATRIX_BT601 || matrix == GST_VIDEO_COLOR_MATRIX_FCC ? ToFullRange709::Matrix::bt601
                : matrix == GST_VIDEO_COLOR_MATRIX_SMPTE240M                                 ? ToFullRange709::Matrix::smpte240m
                : matrix == GST_VIDEO_COLOR_MATRIX_BT2020                                    ? ToFullRange709::Matrix::bt2020
                                                                                             : ToFullRange709::Matrix::bt709,
            info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255);
        gchar* name = gst_video_colorimetry_to_string(&info.colorimetry);
        log::debug(log::Category::capture, "Camera %{public}s sends colorimetry %{public}s", uniqueId(), name ? name : "?");
        g_free(name);
    }
    const std::uint8_t* planes[2] = {static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                     static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1))};
    const int strides[2] = {GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1)};
    d.colours->copy(planes, strides, *target, width, height);
    gst_video_frame_unmap(&frame);

    GstElement* pipeline = nullptr;
    {
        std::lock_guard pipelineLock(d.pipelineMutex);
        // The reference keeps the pipeline valid after the lock is released, even if stopDevice()
        // takes the pointer out meanwhile.
        if (d.pipeline)
            pipeline = GST_ELEMENT(gst_object_ref(d.pipeline));
    }
    auto pts = gstdevices::captureTimeOf(pipeline, buffer, arrival).value_or(arrival);
    if (pipeline)
        gst_object_unref(pipeline); // the reference taken above, for the clock
    // Delivered times strictly increase within a run. If the last was 900 and this one is 895 or
    // 900, it becomes 901 in the last one's timescale.
    if (d.lastPts.isValid() && pts <= d.lastPts)
        pts = {d.lastPts.value + 1, d.lastPts.timescale};
    d.lastPts = pts;
    // Clearing the flag in the same step reports the return once, and ahead of the picture that
    // proves it.
    if (d.stopReported.exchange(false))
        reportEvent(SourceEvent::returned); // restarted after an error, and delivering
    ++d.delivered;
    deliverFrame(VideoFrame{std::move(target), pts});
}

} // namespace kestrel
