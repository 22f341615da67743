// The video preview on a PipeWire desktop, where every stream that plays
// sound (the preview's own players', any other program's) is a device that
// GStreamer lists while it plays and takes back when it ends. Qt Multimedia,
// which the preview's players bring up, keeps a list of GStreamer's devices
// too. The preview over a short real movie on the rig's PipeWire while a
// sound stream comes and goes: no GLib or GStreamer object is released twice
// on the way (GLib says so with a critical message, counted here), and the
// capture code's device watch still hears a camera plugged in afterwards.
#include "CameraBackends.h"

#include "features/app/AppServices.h"
#include "platform/Preferences.h"
#include "features/preview/VideoPreviewViewModel.h"
#include "platform/camera/GstDevices.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <memory>

Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

std::atomic<int> criticals{0};

// Counts GLib's critical messages (every domain) and still prints them.
void countCriticals(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
{
    if (level & G_LOG_LEVEL_CRITICAL)
        ++criticals;
    g_log_default_handler(domain, level, message, data);
}

// How many playback streams PipeWire's device provider lists now. Read from
// the provider itself: a device monitor of the test's own would take the
// provider's news from the others (gstdevices::takeDeviceMessages()).
int playbackStreams()
{
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("pipewiredeviceprovider");
    if (!provider)
        return -1;
    int streams = 0;
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* item = devices; item; item = item->next)
        streams += gst_device_has_classes(GST_DEVICE(item->data), "Stream/Output/Audio") ? 1 : 0;
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    return streams;
}

} // namespace

TEST(VideoPreviewSound, ASoundStreamEndingWhileThePreviewIsOpenReleasesNothingTwice)
{
    std::string why;
    if (!test::startVirtualDevices(why))
        KESTREL_MISSING_REAL_PART() << why;
    const QString player = QStandardPaths::findExecutable(QStringLiteral("pw-play"));
    if (player.isEmpty())
        KESTREL_MISSING_REAL_PART() << "pw-play (PipeWire's player) is not installed";
    // A short movie for the preview, and a sound for the stream. The movie has
    // no sound: the rig has no session manager to start the preview's own
    // playback stream (its players would wait for one), so another client's
    // stream stands in for it; Qt's list treats both alike.
    const QString folder = QString::fromStdString(test::sandbox());
    const QString movie = folder + "/preview.mp4";
    const QString sound = folder + "/tone.wav";
    for (const QStringList& args :
         {QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-c:v", "libx264", "-pix_fmt",
                      "yuv420p", movie},
          QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=5", sound}}) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    }

    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    const GLogFunc previous = g_log_set_default_handler(countCriticals, nullptr);
    criticals = 0;
    // The device watch exists before the preview, as it does from the app's launch.
    std::atomic<int> camerasPlugged{0};
    const int listener = gstdevices::addListener([&](GstDevice* device, bool added) {
        if (added && gstdevices::idOf(device) == "CamAfterPreview")
            ++camerasPlugged;
    });
    {
        // The app's services (the screen's texts), and a window, as shown.
        Preferences preferences(test::freshPreferencesFile("preview-sound", "app"));
        AppServices services(preferences);
        QQuickWindow window;
        window.resize(480, 640);
        window.show();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Kestrel\nVideoPreviewScreen { }", QUrl(QStringLiteral("qrc:/test/Preview.qml")));
        std::unique_ptr<QObject> preview(
            component.createWithInitialProperties({{QStringLiteral("urls"), QStringList{movie}}}));
        ASSERT_NE(preview, nullptr) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(preview.get());
        ASSERT_NE(item, nullptr);
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        auto* vm = item->property("viewModel").value<VideoPreviewViewModel*>();
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return vm->currentDuration() > 1; }, 20000)) << "the player read the movie";

        // A sound stream starts and ends while the preview is open.
        ASSERT_EQ(playbackStreams(), 0);
        QProcess play;
        play.setProcessChannelMode(QProcess::MergedChannels);
        play.start(player, {sound});
        ASSERT_TRUE(play.waitForStarted());
        const bool appeared = test::waitUntil([&] { return playbackStreams() == 1; }, 10000);
        play.terminate();
        play.waitForFinished(5000);
        if (!appeared) {
            g_log_set_default_handler(previous, nullptr);
            KESTREL_MISSING_REAL_PART() << "PipeWire listed no playback stream for pw-play: "
                                        << play.readAll().toStdString();
        }
        EXPECT_TRUE(test::waitUntil([&] { return playbackStreams() == 0; }, 10000)) << "the stream left";
        test::waitUntil([] { return false; }, 1000); // Qt's list would hear of it on this thread

        // Qt's list came after the watch's monitor; the watch hears devices all the same.
        ASSERT_TRUE(test::plugVirtualCamera("CamAfterPreview", why)) << why;
        EXPECT_TRUE(test::waitUntil([&] { return camerasPlugged > 0; }, 15000)) << "the watch heard the camera";
    }
    test::waitUntil([] { return false; }, 500);
    gstdevices::removeListener(listener);
    g_log_set_default_handler(previous, nullptr);
    EXPECT_EQ(criticals, 0) << "GLib reported " << criticals << " critical messages (above)";
}
