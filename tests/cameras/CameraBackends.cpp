#include "CameraBackends.h"

#include "CameraTestSupport.h"

#include "platform/audio/FileMicrophone.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/FileCamera.h"
#include "platform/audio/QtMicrophone.h"
#include "platform/camera/QtCamera.h"
#include "platform/camera/SyntheticCamera.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kestrel::test {

std::string testMoviePath()
{
    const std::string path = sandbox() + "/testsrc.mp4";
    makeTestMovie(path);
    return path;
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
    };
}

} // namespace kestrel::test
