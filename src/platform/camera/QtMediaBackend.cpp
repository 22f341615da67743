/*
 * On the first call, makes Qt Multimedia list the video inputs and, on Qt before 6.5 with the
 * GStreamer backend, then takes over the device messages.
 */
#include "platform/camera/QtMediaBackend.h"

#include "platform/camera/GstDevices.h"
#include "platform/Log.h"

#include <QByteArray>
#include <QMediaDevices>
#include <QtGlobal>

#include <mutex>

namespace kestrel::qtmedia {

void startBackend()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Qt's backend, and with it Qt's device list, first.
        QMediaDevices::videoInputs();
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        // An unset variable counts as GStreamer here; any other backend returns before the
        // messages are touched.
        const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
        if (!backend.isEmpty() && backend != "gstreamer")
            return;
        gstdevices::takeDeviceMessages();
        log::debug(log::Category::capture, "Device news go to the device watch, not to Qt Multimedia's list");
#endif
    });
}

} // namespace kestrel::qtmedia
