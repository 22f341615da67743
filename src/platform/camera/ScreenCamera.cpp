/*
 * Captures an X11 screen, an X11 window or a desktop portal stream through a GStreamer pipeline
 * and delivers NV12 frames. create() settles the target, then either grabs one frame to learn its
 * size or asks the portal, in the background if wanted. startDevice() builds the pipeline, whose
 * appsink hands pictures to handleSample(), and starts a thread that sends the last picture again
 * when new ones are late. Both paths share the last picture and timestamp under frameMutex, which
 * keeps the timestamps rising. stopDevice() ends the repeating thread first, then the pipeline.
 */
#include "platform/camera/ScreenCamera.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/ColourConversion.h"
#include "platform/camera/GstDevices.h"
#include "platform/camera/ScreenCastPortal.h"
#include "platform/Log.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace kestrel {

namespace {

constexpr int largestWidth = 1920;
constexpr int largestHeight = 1080;

// An unset DISPLAY reads as an empty string, so callers test one value for "no X display".
std::string displayName()
{
    const char* display = std::getenv("DISPLAY");
    return display ? display : "";
}

// A Wayland desktop: its X display (XWayland) holds only the X programs'
// windows, so the whole screen comes through the portal.
bool onWayland()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (session && std::string_view(session) == "wayland");
}

// The size a picture is delivered at: its own, or scaled down to fit
// 1920 x 1080 with its shape kept (even sizes, as NV12 wants).
std::pair<int, int> deliveredSize(int width, int height)
{
    if (width <= largestWidth && height <= largestHeight)
        return {width, height};
    // The smaller ratio makes both sides fit: 2560 x 1600 gives min(0.75, 0.675) = 0.675, so 1728
    // x 1080.
    const double scale = std::min(static_cast<double>(largestWidth) / width, static_cast<double>(largestHeight) / height);
    // Rounds to the nearest even number, never below 2: 1365.3 halves to 682.65, rounds to 683 and
    // gives 1366.
    auto even = [](double v) { return std::max(2, static_cast<int>(std::lround(v / 2)) * 2); };
    return {even(width * scale), even(height * scale)};
}

// The X server's picture of the whole screen or of one window: one frame
// grabbed to read its size. Empty when the display does not answer.
std::optional<std::pair<int, int>> probeX11(unsigned long window, std::string& error)
{
    if (!gstdevices::initialised()) {
        error = "GStreamer is not installed";
        return std::nullopt;
    }
    if (displayName().empty()) {
        error = "there is no X display to capture (DISPLAY is not set)";
        return std::nullopt;
    }
    GstElement* source = gst_element_factory_make("ximagesrc", nullptr);
    if (!source) {
        error = "GStreamer's X11 screen capture (ximagesrc, in the good plugins) is not installed";
        return std::nullopt;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(source, "display-name", displayName().c_str(), "num-buffers", 1, "use-damage", FALSE, nullptr);
    // Window 0 stands for the whole screen, so the source's own default is left alone.
    if (window)
        g_object_set(source, "xid", static_cast<guint64>(window), nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    // The bin takes over both elements; releasing the pipeline below releases them too.
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    std::optional<std::pair<int, int>> size;
    if (gst_element_link(source, sink) && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        // Waits at most 3 seconds. A display that does not answer, or a window that is gone, gives
        // no sample and leaves `size` empty.
        if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 3 * GST_SECOND)) {
            GstVideoInfo info;
            // The caps belong to the sample, so the size is read out before the sample is
            // released.
            if (GstCaps* caps = gst_sample_get_caps(sample); caps && gst_video_info_from_caps(&info, caps))
                size = std::pair{GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
            gst_sample_unref(sample);
        }
    }
    // GStreamer wants elements in the NULL state before their last reference goes, so success and
    // failure both pass through here.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!size || size->first <= 0 || size->second <= 0) {
        error = window ? "the window " + std::to_string(window) + " cannot be captured (closed, or not on display " + displayName() + ")"
                       : "the X display " + displayName() + " cannot be captured";
        return std::nullopt;
    }
    return size;
}

} // namespace

// State shared by the camera's callers, the portal thread, GStreamer's streaming thread and the
// repeating thread. portalMutex guards the reason text and the stream's handover, pipelineMutex
// the pipeline pointer, frameMutex the pool, last picture and times, repeatMutex the `repeating`
// flag. Where locks nest, the order is repeatMutex, frameMutex, pipelineMutex; taking them the
// other way round could deadlock.
struct ScreenCamera::Impl {
    Target target;
    Options options;

    // The portal's stream: its session lives as long as the camera.
    std::mutex portalMutex;
    std::unique_ptr<ScreenCastPortal> portal;
    // Owned by the camera once the portal has granted a stream, and closed by the destructor; -1
    // means there is none.
    int fd = -1;
    std::uint32_t node = 0;
    // create() clears this for a background request and the grant sets it again, so a camera whose
    // request failed stays absent.
    std::atomic<bool> present{true};
    std::atomic<bool> granted{false}; // the portal gave a stream
    std::atomic<bool> refused{false}; // the user cancelled the portal's dialog
    std::string reason;               // why not, for the user (portalMutex)
    std::thread asking;

    ~Impl()
    {
        if (asking.joinable())
            asking.join();
        if (fd >= 0)
            ::close(fd);
    }
    int sourceWidth = 0, sourceHeight = 0; // what the screen gives
    int width = 0, height = 0;             // what is delivered

    std::mutex pipelineMutex;
    GstElement* pipeline = nullptr;
    // Set by the first bus failure, so that one run reports at most one; startDevice() clears it.
    std::atomic<bool> failed{false};

    std::mutex frameMutex;
    std::unique_ptr<PixelBufferPool> pool;
    ConstPixelBufferRef last; // the newest picture, repeated while the screen is still
    MediaTime lastPts;
    std::chrono::steady_clock::time_point lastSample;

    std::mutex repeatMutex;
    std::condition_variable repeatWake;
    bool repeating = false;
    std::thread repeater;
};

// An empty argument gives the default target. A malformed window id or an unknown word gives
// nullopt and fills `error`, which is otherwise left untouched.
std::optional<ScreenCamera::Target> ScreenCamera::parse(std::string_view argument, std::string& error)
{
    Target target;
    if (argument.empty())
        return target;
    if (argument == "portal") {
        target.kind = Target::Kind::portal;
        return target;
    }
    constexpr std::string_view windowPrefix = "window=";
    if (argument.substr(0, windowPrefix.size()) == windowPrefix) {
        std::string_view id = argument.substr(windowPrefix.size());
        int base = 10;
        // "0x1e00007" loses its prefix and is read in base 16. A bare "0x" is too short for this
        // branch, stays in base 10 and fails below because parsing stops at the x.
        if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) {
            id.remove_prefix(2);
            base = 16;
        }
        unsigned long value = 0;
        const auto [end, status] = std::from_chars(id.data(), id.data() + id.size(), value, base);
        // The number must use up the whole text, so "12ab" is refused. So are a value too large
        // for unsigned long, and 0, which probeX11() takes as the whole screen.
        if (!id.empty() && status == std::errc{} && end == id.data() + id.size() && value != 0) {
            target.kind = Target::Kind::window;
            target.window = value;
            return target;
        }
        error = "\"screen:" + std::string(argument) + "\": a window is named by its X11 id (screen:window=0x1e00007)";
        return std::nullopt;
    }
    error = "unknown screen \"screen:" + std::string(argument)
            + "\" (use screen: for the whole screen, screen:window=<X11 id> or screen:portal)";
    return std::nullopt;
}

// Grabs a real frame, so a DISPLAY that is set but does not answer counts as none. The call may
// therefore block for the length of the probe.
bool ScreenCamera::hasX11Display()
{
    std::string error;
    return !displayName().empty() && probeX11(0, error).has_value();
}

// Follows the same route as create(): the whole screen is probed on X11, but on Wayland or without
// a DISPLAY it depends on the portal. For the portal this tells only that it can be asked, not
// that the user will agree.
bool ScreenCamera::isCapturable(const Target& target)
{
    std::string error;
    switch (target.kind) {
    case Target::Kind::wholeScreen:
        if (!displayName().empty() && !onWayland())
            return probeX11(0, error).has_value();
        return ScreenCastPortal::isAvailable();
    case Target::Kind::window: return probeX11(target.window, error).has_value();
    case Target::Kind::portal: return ScreenCastPortal::isAvailable();
    }
    return false;
}

// The X screen comes with its measured size and is left out when the probe fails. The portal entry
// has size 0 x 0, as nothing is known before the user has chosen.
std::vector<ScreenCamera::Screen> ScreenCamera::available()
{
    std::vector<Screen> screens;
    std::string error;
    if (!displayName().empty() && !onWayland()) {
        if (const auto size = probeX11(0, error))
            screens.push_back(Screen{"", "Screen (display " + displayName() + ")", size->first, size->second});
    }
    if (ScreenCastPortal::isAvailable())
        screens.push_back(Screen{"portal", "Screen or window chosen in the desktop's sharing dialog", 0, 0});
    return screens;
}

std::shared_ptr<ScreenCamera> ScreenCamera::create(const Target& target, CameraPosition position, std::string& error,
                                                   Options options)
{
    if (!gstdevices::initialised()) {
        error = "GStreamer is not installed";
        return nullptr;
    }
    Target wanted = target;
    // Without an X display the whole screen comes through the portal.
    if (wanted.kind == Target::Kind::wholeScreen && (displayName().empty() || onWayland()))
        wanted.kind = Target::Kind::portal;
    if (wanted.kind == Target::Kind::portal) {
        // Until the user has answered, the picture's size is a guess: the
        // portal's stream is scaled into it, its shape kept.
        auto camera = std::shared_ptr<ScreenCamera>(new ScreenCamera(wanted, "Screen", largestWidth, largestHeight, position));
        camera->impl_->options = std::move(options);
        if (camera->impl_->options.askInBackground) {
            // Cleared before the thread starts: askPortal() reports `returned` only when it finds
            // false here.
            camera->impl_->present = false;
            // The thread gets a weak pointer and its own copy of the options, so an open dialog
            // neither keeps the camera alive nor reads from one that has gone.
            camera->impl_->asking = std::thread(
                [weak = std::weak_ptr<ScreenCamera>(camera), options = camera->impl_->options] { askPortal(weak, options); });
            return camera;
        }
        // Here `present` stays true, so a grant sends no `returned` event; the caller learns the
        // outcome from the returned pointer.
        askPortal(camera, camera->impl_->options);
        if (!camera->impl_->granted) {
            std::lock_guard lock(camera->impl_->portalMutex);
            error = camera->impl_->reason;
            return nullptr;
        }
        return camera;
    }
    // The probe also turns away a closed window before any camera exists, with its text in
    // `error`.
    const auto size = probeX11(wanted.kind == Target::Kind::window ? wanted.window : 0, error);
    if (!size)
        return nullptr;
    const std::string name = wanted.kind == Target::Kind::window ? "Window " + std::to_string(wanted.window) : "Screen";
    auto camera = std::shared_ptr<ScreenCamera>(new ScreenCamera(wanted, name, size->first, size->second, position));
    camera->impl_->options = std::move(options);
    return camera;
}

// Builds the identity and a single format, at the delivered size and 1 to 30 fps. The id of a
// window is written in decimal whatever way it was typed: 0x1e00007 becomes
// "screen:window=31457287". Portal cameras all share "screen:portal", since the node changes with
// the grant.
ScreenCamera::ScreenCamera(const Target& target, const std::string& name, int width, int height, CameraPosition position)
    : CameraSource(Identity{target.kind == Target::Kind::window ? "screen:window=" + std::to_string(target.window)
                                : target.kind == Target::Kind::portal ? "screen:portal"
                                                                      : "screen:",
                            name, "screen", position, CameraDeviceType::builtInWideAngleCamera},
                   Capabilities{{CameraFormat{deliveredSize(width, height).first, deliveredSize(width, height).second, true,
                                              {FrameRateRange{1, 30}}}},
                                0, 1, 1, false})
    , impl_(std::make_unique<Impl>())
{
    impl_->target = target;
    impl_->sourceWidth = width;
    impl_->sourceHeight = height;
    std::tie(impl_->width, impl_->height) = deliveredSize(width, height);
}

ScreenCamera::~ScreenCamera()
{
    // Must happen here: once this destructor has ended, the base class can no longer reach this
    // class's stopDevice() or its state.
    stop();
    // A dialog still open: the portal's session goes with its connection
    // once the question is answered or times out.
    if (impl_->asking.joinable())
        impl_->asking.detach(); // holds no reference to this camera past its end
}

bool ScreenCamera::isPresent() const
{
    return impl_->present.load();
}

// X11 targets never change `present` after creation; a portal camera can be absent at first and
// turn up when the user agrees.
bool ScreenCamera::reconnects() const
{
    return impl_->target.kind == Target::Kind::portal;
}

// Tells a cancelled dialog from the other failures, which give "" here and are explained by
// unavailableReason().
std::string ScreenCamera::absenceReason() const
{
    return impl_->refused.load() ? "refused" : "";
}

std::string ScreenCamera::unavailableReason() const
{
    // The portal thread may be writing the text, so the copy is made under the lock.
    std::lock_guard lock(impl_->portalMutex);
    return impl_->reason;
}

// Asks the desktop portal for the screen, with the permission kept from an
// earlier run when there is one, and keeps the new one. Runs without the
// camera (which may go while the user decides) and hands the answer to it
// if it is still there.
void ScreenCamera::askPortal(const std::weak_ptr<ScreenCamera>& weak, const Options& options)
{
    ScreenCastPortal::Request request;
    if (options.restoreToken)
        request.restoreToken = options.restoreToken();
    auto portal = std::make_unique<ScreenCastPortal>();
    log::info(log::Category::capture, "Asking the desktop portal to share the screen (%{public}s)",
              request.restoreToken.empty() ? "first time" : "with the kept permission");
    // Blocks while the user decides, so no camera lock is held around it.
    auto result = portal->open(request);
    // A failure leaves the camera ungranted. The kept token is cleared unless the portal was
    // merely unavailable, as that says nothing about whether the permission still holds.
    if (result.outcome != ScreenCastPortal::Outcome::ok) {
        log::notice(log::Category::capture, "Screen sharing not given: %{public}s", result.error.c_str());
        // A kept permission that no longer holds is not sent again.
        if (!request.restoreToken.empty() && result.outcome != ScreenCastPortal::Outcome::unavailable
            && options.keepRestoreToken)
            options.keepRestoreToken({});
        if (auto camera = weak.lock()) {
            std::lock_guard lock(camera->impl_->portalMutex);
            camera->impl_->reason = result.error;
            camera->impl_->refused = result.outcome == ScreenCastPortal::Outcome::cancelled;
        }
        return;
    }
    // Done before looking for the camera, so the permission is kept for the next request even if
    // the camera went while the dialog was open.
    if (options.keepRestoreToken)
        options.keepRestoreToken(result.stream.restoreToken);
    // Holds the camera for the rest of the function. If it has gone, nobody else owns the
    // descriptor, so it is closed here, and the local portal object ends with the call.
    auto camera = weak.lock();
    if (!camera) {
        ::close(result.stream.fd);
        return;
    }
    auto& d = *camera->impl_;
    {
        std::lock_guard lock(d.portalMutex);
        // Handing the portal object over keeps its session open after this function returns.
        d.portal = std::move(portal);
        d.fd = result.stream.fd;
        d.node = result.stream.nodeId;
        d.reason.clear();
        // When the portal names no size, the guess from create() stays. Only the source size is
        // updated; the delivered size remains the one the camera's format announced.
        if (result.stream.width > 0 && result.stream.height > 0) {
            d.sourceWidth = result.stream.width;
            d.sourceHeight = result.stream.height;
        }
    }
    log::info(log::Category::capture, "The desktop portal shares node %u (%dx%d)", result.stream.nodeId, result.stream.width,
              result.stream.height);
    // Set after the stream's fields, so a start that sees the grant finds descriptor and node
    // filled in.
    d.granted = true;
    // Reported with portalMutex released, so a listener may start the camera or read the reason,
    // both of which take that lock.
    if (!d.present.exchange(true))
        camera->reportEvent(SourceEvent::returned);
}

SourceStatus ScreenCamera::startDevice()
{
    auto& d = *impl_;
    // Turns the shortest frame duration into whole frames per second, at least 1: 1/30 s gives 30,
    // and 1001/30000 s (29.97 fps) also rounds to 30.
    const int rate = std::max(1, static_cast<int>(std::lround(1.0 / activeVideoMinFrameDuration().seconds())));
    GstElement* source = nullptr;
    if (d.target.kind == Target::Kind::portal) {
        std::lock_guard lock(d.portalMutex);
        // The reason is empty while the question is still open; the caller then gets the waiting
        // text instead.
        if (!d.granted)
            return SourceStatus::failure(d.reason.empty() ? "waiting for the desktop to share the screen" : d.reason);
        source = gst_element_factory_make("pipewiresrc", nullptr);
        if (!source)
            return SourceStatus::failure("GStreamer's PipeWire plugin (pipewiresrc) is not installed");
        // The stream sends only what changed; the last picture is repeated here.
        const std::string path = std::to_string(d.node);
        g_object_set(source, "fd", d.fd, "path", path.c_str(), nullptr);
    } else {
        source = gst_element_factory_make("ximagesrc", nullptr);
        if (!source)
            return SourceStatus::failure("GStreamer's X11 screen capture (ximagesrc) is not installed");
        // Every frame is grabbed whole (no damage tracking), so a still screen
        // keeps its rate; the cursor is drawn in.
        g_object_set(source, "display-name", displayName().c_str(), "use-damage", FALSE, "show-pointer", TRUE, nullptr);
        if (d.target.kind == Target::Kind::window)
            g_object_set(source, "xid", static_cast<guint64>(d.target.window), nullptr);
    }

    GstElement* pipeline = gst_pipeline_new(nullptr);
    // The chain is source, rate filter, videoconvert, videoscale, BGRx filter, appsink. The two
    // filters only fix caps; the elements between them convert whatever the source gives to the
    // layout and size handleSample() expects.
    GstElement* rateFilter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* bgrx = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !rateFilter || !convert || !scale || !bgrx || !sink) {
        // No bin owns the elements yet, so each one that was made is released by hand. After
        // gst_bin_add_many() releasing the pipeline is enough.
        for (GstElement* e : {source, pipeline, rateFilter, convert, scale, bgrx, sink})
            if (e)
                gst_object_unref(e);
        return SourceStatus::failure("GStreamer lacks an element the screen capture needs (base plugins)");
    }
    char caps[160];
    // The X server is grabbed at the rate; a portal stream comes at its own.
    if (d.target.kind == Target::Kind::portal)
        std::snprintf(caps, sizeof caps, "video/x-raw");
    else
        std::snprintf(caps, sizeof caps, "video/x-raw,framerate=%d/1", rate);
    GstCaps* rateCaps = gst_caps_from_string(caps);
    g_object_set(rateFilter, "caps", rateCaps, nullptr);
    // The property keeps its own reference to the caps, so this one is dropped at once.
    gst_caps_unref(rateCaps);
    // RGB in one layout, at the delivered size; the copy makes it NV12.
    std::snprintf(caps, sizeof caps, "video/x-raw,format=BGRx,width=%d,height=%d,pixel-aspect-ratio=1/1", d.width, d.height);
    GstCaps* outCaps = gst_caps_from_string(caps);
    g_object_set(bgrx, "caps", outCaps, nullptr);
    gst_caps_unref(outCaps);
    // At most two pictures wait and the oldest gives way, so a slow consumer gets recent ones.
    // Without sync they are handed over on arrival rather than held for the pipeline's clock.
    g_object_set(sink, "max-buffers", 2u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, rateFilter, convert, scale, bgrx, sink, nullptr);
    if (!gst_element_link_many(source, rateFilter, convert, scale, bgrx, sink, nullptr)) {
        gst_object_unref(pipeline);
        return SourceStatus::failure("the screen cannot be captured at " + std::to_string(rate) + " fps");
    }
    GstAppSinkCallbacks callbacks{};
    // Runs on a GStreamer streaming thread. A lambda without captures converts to the C callback,
    // so the camera comes in as user data and must outlive the pipeline. It returns OK even for a
    // picture handleSample() drops, since an error would end the stream.
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) -> GstFlowReturn {
        if (GstSample* sample = gst_app_sink_pull_sample(appsink)) {
            static_cast<ScreenCamera*>(self)->handleSample(sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gstdevices::watchBus(pipeline, [this](const std::string& why) {
        // Messages outside a run are ignored, and the exchange lets only the first failure of a
        // run through.
        if (!isRunning() || impl_->failed.exchange(true))
            return;
        log::error(log::Category::capture, "Screen %{public}s stopped delivering: %{public}s", uniqueId(), why);
        reportEvent(SourceEvent::stoppedDelivering);
    }, "the screen capture ended");
    {
        // Reset before the pipeline plays, as the first sample may arrive during the state change.
        // Otherwise the repeating thread could send a picture from the previous run.
        std::lock_guard lock(d.frameMutex);
        d.last.reset();
        d.lastPts = {};
        d.lastSample = std::chrono::steady_clock::now();
    }
    d.failed = false;
    {
        // Stored before playing: handleSample() needs the pipeline to work out capture times, and
        // stopDevice() needs it to clean up after a failed start.
        std::lock_guard lock(d.pipelineMutex);
        d.pipeline = pipeline;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The repeating thread does not exist yet and is not joinable, so this only takes down the
        // pipeline.
        stopDevice();
        return SourceStatus::failure(localizedName() + " cannot be captured");
    }
    {
        // Set before the thread starts, or the loop's first test would end it at once.
        std::lock_guard lock(d.repeatMutex);
        d.repeating = true;
    }
    d.repeater = std::thread([this] { repeatLoop(); });
    log::info(log::Category::capture, "Screen %{public}s started at %dx%d (%dx%d on screen), %d fps", uniqueId(), d.width,
              d.height, d.sourceWidth, d.sourceHeight, rate);
    return SourceStatus::ok();
}

void ScreenCamera::stopDevice()
{
    auto& d = *impl_;
    {
        // Changed under the mutex the loop waits with, so the notification cannot fall between the
        // loop's test and its wait and be missed.
        std::lock_guard lock(d.repeatMutex);
        d.repeating = false;
    }
    d.repeatWake.notify_all();
    // Joined with no lock held, as the loop needs repeatMutex and frameMutex to get to its end.
    if (d.repeater.joinable())
        d.repeater.join();
    GstElement* pipeline = nullptr;
    {
        std::lock_guard lock(d.pipelineMutex);
        // The pointer is taken out under the lock, but the pipeline is stopped outside it.
        // Stopping waits for the streaming thread, which may itself be waiting for pipelineMutex
        // or frameMutex in handleSample().
        std::swap(pipeline, d.pipeline);
    }
    gstdevices::stopPipeline(pipeline);
    // Comes last, when neither thread is left to set the picture again.
    std::lock_guard lock(d.frameMutex);
    d.last.reset();
}

// While no new picture arrives for one and a half frame intervals, the last
// one goes out again, stamped now: a portal stream sends only what changed.
void ScreenCamera::repeatLoop()
{
    auto& d = *impl_;
    const auto interval = frameInterval();
    std::unique_lock lock(d.repeatMutex);
    while (d.repeating) {
        // Waiting releases repeatMutex, so stopDevice() can get in. An early or spurious wake does
        // no harm, as the age test below decides.
        d.repeatWake.wait_for(lock, interval);
        if (!d.repeating)
            break;
        VideoFrame frame;
        {
            std::lock_guard frameLock(d.frameMutex);
            const auto now = std::chrono::steady_clock::now();
            // With an interval of 40 ms the limit is 60 ms: a check 40 ms after the last picture
            // passes, one at 80 ms repeats it. A picture that is only slightly late is thus not
            // doubled. Before the first picture there is nothing to repeat.
            if (!d.last || now - d.lastSample < interval * 3 / 2)
                continue;
            auto pts = captureclock::now();
            // Timestamps must rise strictly. If the clock has not passed the last one, the frame
            // gets one tick more: 900 is followed by 901.
            if (d.lastPts.isValid() && pts <= d.lastPts)
                pts = {d.lastPts.value + 1, d.lastPts.timescale};
            d.lastPts = pts;
            // A repeat counts as a fresh picture, so the next one is due only after the full limit
            // again.
            d.lastSample = now;
            // Refers to the same pixels without copying them, and stays valid if a new sample
            // replaces `last` in the meantime.
            frame = VideoFrame{d.last, pts};
        }
        // Consumers may take their time, so the frame goes out with neither mutex held; new
        // samples and stopDevice() can go on taking them.
        lock.unlock();
        deliverFrame(frame);
        lock.lock();
    }
}

void ScreenCamera::handleSample(GstSample* sample)
{
    auto& d = *impl_;
    if (!isRunning())
        return;
    // Read before the conversion, so that the fallback timestamp does not include the time the
    // work takes.
    const auto arrival = captureclock::now();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx)
        return;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return;
    std::lock_guard lock(d.frameMutex);
    // Made for the first picture and again whenever the size changes; in between, its buffers are
    // reused.
    if (!d.pool || d.pool->width() != width || d.pool->height() != height)
        d.pool = std::make_unique<PixelBufferPool>(PixelFormat::nv12, width, height, 6);
    auto target = d.pool->acquire();
    if (!target)
        return; // consumers hold every buffer: dropped
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return;
    // Uses the mapped stride rather than width x 4, as GStreamer may pad its rows.
    RgbToFullRange709::convert(static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                               GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), *target, width, height);
    // The pixels have been converted into `target`, so the source's buffer is let go before
    // delivery.
    gst_video_frame_unmap(&frame);
    GstElement* pipeline = nullptr;
    {
        std::lock_guard pipelineLock(d.pipelineMutex);
        // stopDevice() may take the pointer away at any moment. The extra reference, made under
        // the lock, keeps the pipeline alive for the time lookup; after a stop it stays null.
        if (d.pipeline)
            pipeline = GST_ELEMENT(gst_object_ref(d.pipeline));
    }
    auto pts = gstdevices::captureTimeOf(pipeline, buffer, arrival).value_or(arrival);
    if (pipeline)
        gst_object_unref(pipeline);
    // The capture time can lie before a repeat already stamped with the current time. With the
    // last stamp at 1000 and a capture time of 990 at the same timescale, this picture gets 1001.
    if (d.lastPts.isValid() && pts <= d.lastPts)
        pts = {d.lastPts.value + 1, d.lastPts.timescale};
    d.lastPts = pts;
    d.lastSample = std::chrono::steady_clock::now();
    // Keeps a reference for the repeating thread before `target` is moved into the frame below.
    d.last = target;
    deliverFrame(VideoFrame{std::move(target), pts});
}


} // namespace kestrel
