#include "CameraBackends.h"

#include "CameraTestSupport.h"

#include "platform/audio/FileMicrophone.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/FileCamera.h"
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
    };
}

} // namespace kestrel::test
