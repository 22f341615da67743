#include "platform/camera/GstDevices.h"

#include "platform/Log.h"

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kestrel::gstdevices {

namespace {

// One device monitor for the process, for cameras and microphones, started on
// first use and never stopped: PipeWire's device provider corrupts memory when
// monitors are started and stopped repeatedly (seen as aborts in its thread),
// and a running monitor answers a listing at once. Sources register here to
// hear about their device leaving and returning.
class DeviceWatch {
public:
    static DeviceWatch& instance()
    {
        static DeviceWatch* watch = new DeviceWatch; // outlives every source; never torn down
        return *watch;
    }

    // Builds a second list with only the matching devices, because the monitor is filtered for
    // cameras and microphones together. Each match gets its own reference, so it stays valid after
    // the full list is released.
    GList* devices(const char* deviceClass)
    {
        if (!started_)
            return nullptr;
        GList* all = gst_device_monitor_get_devices(monitor_);
        GList* wanted = nullptr;
        for (GList* item = all; item; item = item->next) {
            auto* device = GST_DEVICE(item->data);
            if (gst_device_has_classes(device, deviceClass))
                wanted = g_list_append(wanted, gst_object_ref(device));
        }
        g_list_free_full(all, gst_object_unref);
        return wanted;
    }

    int add(Listener listener, std::function<bool()> watchClosely)
    {
        std::lock_guard lock(mutex_);
        listeners_[next_] = std::move(listener);
        closely_[next_] = std::move(watchClosely);
        return next_++;
    }
    void remove(int id)
    {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
        closely_.erase(id);
    }

    // A monitor over every provider, started after the others: the news
    // comes to handle() again. Only cameras and microphones are taken from
    // it, as the first monitor's filters take them. Never stopped either.
    void takeMessages()
    {
        GstDeviceMonitor* latest = gst_device_monitor_new();
        gst_device_monitor_add_filter(latest, nullptr, nullptr);
        GstBus* bus = gst_device_monitor_get_bus(latest);
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
                static_cast<DeviceWatch*>(self)->handle(message, FilterClasses::yes);
                return GST_BUS_DROP;
            },
            this, nullptr);
        gst_object_unref(bus);
        if (!gst_device_monitor_start(latest))
            log::info(log::Category::capture, "A second device monitor could not start");
    }

private:
    DeviceWatch()
    {
        monitor_ = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor_, "Video/Source", nullptr);
        gst_device_monitor_add_filter(monitor_, "Audio/Source", nullptr);
        GstBus* bus = gst_device_monitor_get_bus(monitor_);
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
                static_cast<DeviceWatch*>(self)->handle(message, FilterClasses::no);
                return GST_BUS_DROP;
            },
            this, nullptr);
        gst_object_unref(bus);
        started_ = gst_device_monitor_start(monitor_);
        if (!started_) {
            log::info(log::Category::capture, "GStreamer's device monitor could not start: no camera or microphone is listed");
            return;
        }
        {
            GList* all = gst_device_monitor_get_devices(monitor_);
            for (GList* item = all; item; item = item->next) {
                const std::string id = idOf(GST_DEVICE(item->data));
                if (known_.insert(id).second)
                    lastSeen_[id] = GST_DEVICE(gst_object_ref(item->data));
            }
            g_list_free_full(all, gst_object_unref);
        }
        // The monitor's messages are not all there is: another monitor in the
        // process (Qt Multimedia's, once a movie plays) can leave this one
        // hearing nothing more of PipeWire's devices until takeMessages()
        // takes them back, and a device may come and go between the two, or
        // a monitor made elsewhere later take them again. A listing every two
        // seconds, while a source waits for its device or gets no pictures
        // from it, catches what the messages missed. Only then: a listing of
        // a provider that stopped is a fresh connection to PipeWire each
        // time, which disturbs devices that are just appearing.
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                poll();
            }
        }).detach();
    }

    bool anyWatchesClosely()
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, closely] : closely_) {
            if (closely && closely())
                return true;
        }
        return false;
    }

    void poll()
    {
        if (!anyWatchesClosely())
            return;
        GList* all = gst_device_monitor_get_devices(monitor_);
        std::map<std::string, GstDevice*> now;
        for (GList* item = all; item; item = item->next)
            now.emplace(idOf(GST_DEVICE(item->data)), GST_DEVICE(item->data));
        std::lock_guard lock(mutex_);
        for (const auto& [id, device] : now) {
            if (known_.insert(id).second)
                tell(device, true);
        }
        for (auto it = known_.begin(); it != known_.end();) {
            if (now.count(*it)) {
                ++it;
                continue;
            }
            // Gone: the listeners know the device by its id only.
            GstDevice* gone = lastSeen_.count(*it) ? lastSeen_[*it] : nullptr;
            if (gone)
                tell(gone, false);
            it = known_.erase(it);
        }
        for (const auto& [id, device] : now) {
            auto& kept = lastSeen_[id];
            if (kept != device) {
                if (kept)
                    gst_object_unref(kept);
                kept = GST_DEVICE(gst_object_ref(device));
            }
        }
        g_list_free_full(all, gst_object_unref);
    }

    // Under mutex_.
    void tell(GstDevice* device, bool added)
    {
        for (auto& [id, listener] : listeners_)
            listener(device, added);
    }

    // Whether a message's device is checked against the first monitor's
    // filters (cameras and microphones) here, its monitor taking any class.
    enum class FilterClasses { no, yes };

    void handle(GstMessage* message, FilterClasses filter)
    {
        const auto type = GST_MESSAGE_TYPE(message);
        if (type != GST_MESSAGE_DEVICE_ADDED && type != GST_MESSAGE_DEVICE_REMOVED)
            return;
        GstDevice* device = nullptr;
        if (type == GST_MESSAGE_DEVICE_ADDED)
            gst_message_parse_device_added(message, &device);
        else
            gst_message_parse_device_removed(message, &device);
        if (!device)
            return;
        if (filter == FilterClasses::yes && !gst_device_has_classes(device, "Video/Source")
            && !gst_device_has_classes(device, "Audio/Source")) {
            gst_object_unref(device);
            return;
        }
        std::lock_guard lock(mutex_);
        const std::string id = idOf(device);
        if (type == GST_MESSAGE_DEVICE_ADDED) {
            known_.insert(id);
            auto& kept = lastSeen_[id];
            if (kept)
                gst_object_unref(kept);
            kept = GST_DEVICE(gst_object_ref(device));
        } else {
            known_.erase(id);
        }
        tell(device, type == GST_MESSAGE_DEVICE_ADDED);
        gst_object_unref(device);
    }

    GstDeviceMonitor* monitor_ = nullptr;
    bool started_ = false;
    std::mutex mutex_;
    std::map<int, std::function<bool()>> closely_; // per listener: whether its device needs the listing now
    std::set<std::string> known_;                  // ids listed, by the messages or the last poll
    std::map<std::string, GstDevice*> lastSeen_;   // owned references, for telling of a device that left
    std::map<int, Listener> listeners_;
    int next_ = 1;
};

} // namespace

bool initialised()
{
    // Runs once even with several threads calling, and keeps the result: a failure is not retried.
    static const bool ok = [] {
        GError* error = nullptr;
        const bool done = gst_init_check(nullptr, nullptr, &error);
        if (error) {
            log::error(log::Category::capture, "GStreamer could not start: %{public}s", error->message);
            g_error_free(error);
        }
        return done;
    }();
    return ok;
}

std::string stringField(const GstStructure* s, const char* field)
{
    const char* value = s ? gst_structure_get_string(s, field) : nullptr;
    return value ? value : "";
}

// The properties arrive as an owned structure. The text is copied out before that is freed, as the
// field's pointer lives inside it.
std::string property(GstDevice* device, const char* field)
{
    GstStructure* props = gst_device_get_properties(device);
    std::string value = stringField(props, field);
    if (props)
        gst_structure_free(props);
    return value;
}

std::string idOf(GstDevice* device)
{
    std::string id;
    for (const char* field : {"node.name", "api.v4l2.path", "device.path", "object.path"}) {
        id = property(device, field);
        if (!id.empty())
            break;
    }
    if (id.empty()) {
        gchar* name = gst_device_get_display_name(device);
        id = name ? name : "";
        g_free(name);
    }
    return id;
}

std::optional<MediaTime> captureTimeOf(GstElement* pipeline, GstBuffer* buffer, MediaTime arrival)
{
    if (!pipeline || !buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return std::nullopt;
    GstClock* clock = gst_element_get_clock(pipeline);
    if (!clock)
        return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    // Signed arithmetic lets a timestamp ahead of the clock show as a negative age. With the clock
    // at 105 s, a base time of 100 s and a buffer stamped 4.96 s, running is 5 s and age 40 ms, so
    // the result is arrival minus 40 ms.
    const auto running = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(gst_element_get_base_time(pipeline));
    const auto age = running - static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
    if (age < 0 || age >= 1'000'000'000)
        return std::nullopt;
    return arrival - MediaTime{age, 1'000'000'000}.convertScale(arrival.timescale);
}

// The callback runs on a streaming thread, so it must not call stopPipeline() itself: that would
// wait for the very thread it is on.
void watchBus(GstElement* pipeline, std::function<void(const std::string& why)> failed, const std::string& endOfStream)
{
    struct Watch {
        std::function<void(const std::string&)> failed;
        std::string endOfStream;
    };
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            auto* watch = static_cast<Watch*>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                watch->failed(error ? error->message : "unknown error");
                if (error)
                    g_error_free(error);
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                watch->failed(watch->endOfStream);
            }
            return GST_BUS_DROP;
        },
        new Watch{std::move(failed), endOfStream}, [](gpointer data) { delete static_cast<Watch*>(data); });
    gst_object_unref(bus);
}

void stopPipeline(GstElement* pipeline)
{
    if (!pipeline)
        return;
    // The state change comes first: once it returns, no streaming thread is still inside the bus
    // handler, and clearing the handler may then delete the Watch it uses. The caller's reference
    // is given up last.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
}

GList* devices(const char* deviceClass)
{
    return initialised() ? DeviceWatch::instance().devices(deviceClass) : nullptr;
}

int addListener(Listener listener, std::function<bool()> watchClosely)
{
    return DeviceWatch::instance().add(std::move(listener), std::move(watchClosely));
}

void removeListener(int id)
{
    DeviceWatch::instance().remove(id);
}

void takeDeviceMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (initialised())
            DeviceWatch::instance().takeMessages();
    });
}


} // namespace kestrel::gstdevices
