#include "CameraBackends.h"

#include "CameraTestSupport.h"

#include "platform/audio/FileMicrophone.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/FileCamera.h"
#include "platform/audio/GstMicrophone.h"
#include "platform/camera/GstCamera.h"
#include "platform/audio/QtMicrophone.h"
#include "platform/camera/QtCamera.h"
#include "platform/camera/SyntheticCamera.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <unistd.h>

namespace kestrel::test {

std::string testMoviePath()
{
    const std::string path = sandbox() + "/testsrc.mp4";
    makeTestMovie(path);
    return path;
}

namespace {

// Virtual cameras on a private PipeWire (scripts/virtual-devices), started
// once per test program when a GStreamer backend is first asked for, and
// stopped (by the rig's own pid files) when the program ends.
class VirtualCameras {
public:
    static VirtualCameras& instance()
    {
        static VirtualCameras rig;
        return rig;
    }

    // Null (with why) when this machine cannot run the rig.
    std::shared_ptr<CameraSource> camera(const std::string& name, const std::string& format, int width, int height,
                                         std::string& why)
    {
        std::lock_guard lock(mutex_);
        if (!ready(why) || !made(name, {"camera", dir_, name, format, std::to_string(width), std::to_string(height), "30"}, why))
            return nullptr;
        for (const auto& device : GstCamera::availableDevices()) {
            if (device.id == name) {
                auto camera = GstCamera::create(device, CameraPosition::back, why);
                EXPECT_TRUE(camera) << why;
                return camera;
            }
        }
        notListed(name, why);
        return nullptr;
    }

    // Plugs in a camera of the rig (again, after unplug); false with why.
    bool plug(const std::string& name, const std::string& format, int width, int height, std::string& why)
    {
        std::lock_guard lock(mutex_);
        devices_.erase(name);
        return ready(why)
               && made(name, {"camera", dir_, name, format, std::to_string(width), std::to_string(height), "30"}, why);
    }

    // Unplugs a device of the rig.
    void unplug(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        if (running_ && devices_.count(name))
            run({"remove", dir_, name});
        devices_.erase(name);
    }

    bool start(std::string& why)
    {
        std::lock_guard lock(mutex_);
        return ready(why);
    }

    // The rig's microphone (a quiet tone with a beep every second).
    std::shared_ptr<MicrophoneSource> microphone(const std::string& name, std::string& why)
    {
        std::lock_guard lock(mutex_);
        if (!ready(why) || !made(name, {"mic", dir_, name}, why))
            return nullptr;
        for (const auto& device : GstMicrophone::availableDevices()) {
            if (device.id == name) {
                auto microphone = GstMicrophone::create(device, why);
                EXPECT_TRUE(microphone) << why;
                return microphone;
            }
        }
        notListed(name, why);
        return nullptr;
    }

    ~VirtualCameras()
    {
        if (!started_)
            return;
        // No Qt here: the application object is gone by now.
        const std::string stop = "'" KESTREL_SOURCE_DIR "/scripts/virtual-devices' stop '" + dir_ + "' >/dev/null 2>&1";
        if (running_ && std::system(stop.c_str()) != 0)
            std::fprintf(stderr, "virtual-devices: could not stop the rig in %s\n", dir_.c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    // Starts the rig once; false (with why) when this machine cannot run it.
    bool ready(std::string& why)
    {
        if (!started_) {
            started_ = true;
            // Outside the sandbox, which is removed before this object: the
            // rig's pid files must still be there when it is stopped.
            char pattern[] = "/tmp/kestrel-rig-XXXXXX";
            dir_ = ::mkdtemp(pattern) ? pattern : sandbox() + "/virtual-devices";
            QDir().mkpath(QString::fromStdString(dir_));
            qputenv("KESTREL_RIG_OWNER", QByteArray::number(static_cast<qint64>(::getpid())));
            std::string said;
            const int rc = run({"start", dir_}, &said);
            if (rc == 0) {
                running_ = true;
                // Only PipeWire's own folder: the rest of the test's session (D-Bus, keyring) stays.
                qputenv("PIPEWIRE_RUNTIME_DIR", QByteArray::fromStdString(dir_ + "/run"));
            } else {
                startError_ = rc == 3 ? "the virtual-device rig's packages (PipeWire, its GStreamer plugin) are missing"
                                      : "PipeWire could not start here (exit " + std::to_string(rc) + ")";
                // The rig names what is missing or what failed.
                if (!said.empty())
                    startError_ += ": " + said;
            }
        }
        if (!running_)
            why = startError_;
        return running_;
    }

    // Makes device NAME once with the rig's command ARGS.
    bool made(const std::string& name, const std::vector<std::string>& args, std::string& why)
    {
        if (!devices_.count(name)) {
            const int rc = run(args);
            devices_[name] = rc == 0;
            if (rc != 0)
                ADD_FAILURE() << "the rig could not make the virtual device " << name << " (exit " << rc << ")";
        }
        if (!devices_[name])
            why = "no virtual device " + name;
        return devices_[name];
    }

    // GStreamer's device monitor lives as long as the process: when an
    // earlier test in this run listed devices before the rig started, it
    // watches no PipeWire. ctest runs the rig's tests in a process of their own.
    static void notListed(const std::string& name, std::string& why)
    {
        why = "GStreamer does not list the virtual device " + name;
        if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1)
            ADD_FAILURE() << why;
        else
            why += " (devices were listed before the rig started in this run; run the rig's tests alone)";
    }

    // Runs the rig's command; its error output goes to ours, and to `said`
    // (trimmed) when given.
    static int run(const std::vector<std::string>& args, std::string* said = nullptr)
    {
        QStringList list;
        for (const auto& a : args)
            list << QString::fromStdString(a);
        QProcess process;
        process.setProcessChannelMode(said ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        if (said)
            process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(KESTREL_SOURCE_DIR "/scripts/virtual-devices"), list);
        const bool finished = process.waitForFinished(60000);
        if (!finished) {
            process.kill();
            process.waitForFinished();
        }
        if (said) {
            const QByteArray errors = process.readAllStandardError();
            std::fwrite(errors.constData(), 1, static_cast<size_t>(errors.size()), stderr);
            *said = errors.trimmed().toStdString();
        }
        if (!finished)
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    std::mutex mutex_;
    bool started_ = false;
    bool running_ = false;
    std::string startError_;
    std::string dir_;
    std::map<std::string, bool> devices_;
};

CameraBackend gstBackend(const std::string& label, const std::string& format, int width, int height)
{
    return {"Gst" + label, "gst", [=](std::string& why) -> std::shared_ptr<CameraSource> {
                if (!GstCamera::isAvailable()) {
                    why = "GStreamer is not installed";
                    return nullptr;
                }
                return VirtualCameras::instance().camera("Cam" + label, format, width, height, why);
            }};
}

} // namespace

bool startVirtualDevices(std::string& why)
{
    return VirtualCameras::instance().start(why);
}

bool plugVirtualCamera(const std::string& name, std::string& why)
{
    return VirtualCameras::instance().plug(name, "YUY2", 1280, 720, why);
}

bool plugVirtualCamera(const std::string& name, const std::string& format, int width, int height, std::string& why)
{
    return VirtualCameras::instance().plug(name, format, width, height, why);
}

void unplugVirtualDevice(const std::string& name)
{
    VirtualCameras::instance().unplug(name);
}

std::vector<CameraBackend> cameraBackends()
{
    return {
        {"SyntheticBack", "synthetic",
         [](std::string&) { return std::make_shared<SyntheticCamera>(SyntheticCamera::Options{CameraPosition::back}); }},
        {"SyntheticFront", "synthetic",
         [](std::string&) { return std::make_shared<SyntheticCamera>(SyntheticCamera::Options{CameraPosition::front}); }},
        {"File", "file",
         [](std::string& why) -> std::shared_ptr<CameraSource> {
             auto camera = FileCamera::create(testMoviePath(), CameraPosition::back, why);
             EXPECT_TRUE(camera) << why;
             return camera;
         }},
        // Runs only where Qt Multimedia sees a camera (none on the build machine).
        {"Qt", "qt",
         [](std::string& why) -> std::shared_ptr<CameraSource> {
             const auto devices = QtCamera::availableDevices();
             if (devices.isEmpty()) {
                 why = "Qt Multimedia finds no camera on this machine";
                 return nullptr;
             }
             auto camera = QtCamera::create(devices.front(), CameraPosition::back, why);
             EXPECT_TRUE(camera) << why;
             return camera;
         }},
        // Virtual PipeWire cameras in the formats webcams send, through GStreamer.
        gstBackend("Yuy2", "YUY2", 1280, 720),
        gstBackend("Nv12", "NV12", 1920, 1080),
        gstBackend("I420", "I420", 640, 480),
        gstBackend("Mjpeg", "MJPG", 1280, 720),
    };
}

std::vector<MicrophoneBackend> microphoneBackends()
{
    return {
        {"Synthetic", "synthetic", [](std::string&) { return std::make_shared<SyntheticMicrophone>(); }},
        {"File", "file",
         [](std::string& why) -> std::shared_ptr<MicrophoneSource> {
             auto microphone = FileMicrophone::create(testMoviePath(), why);
             EXPECT_TRUE(microphone) << why;
             return microphone;
         }},
        {"Qt", "qt",
         [](std::string& why) -> std::shared_ptr<MicrophoneSource> {
             const auto device = QtMicrophone::defaultDevice();
             if (device.isNull()) {
                 why = "Qt Multimedia finds no microphone on this machine";
                 return nullptr;
             }
             auto microphone = QtMicrophone::create(device, why);
             EXPECT_TRUE(microphone) << why;
             return microphone;
         }},
        // The rig's virtual PipeWire microphone, through GStreamer.
        {"GstMic", "gst",
         [](std::string& why) -> std::shared_ptr<MicrophoneSource> {
             if (!GstMicrophone::isAvailable()) {
                 why = "GStreamer is not installed";
                 return nullptr;
             }
             return VirtualCameras::instance().microphone("KestrelMic", why);
         }},
    };
}

} // namespace kestrel::test
