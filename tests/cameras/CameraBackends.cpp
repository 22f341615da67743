#include "CameraBackends.h"

#include "CameraTestSupport.h"

#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/SyntheticCamera.h"
#include "support/TestSupport.h"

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
    };
}

std::vector<MicrophoneBackend> microphoneBackends()
{
    return {
        {"Synthetic", "synthetic", [](std::string&) { return std::make_shared<SyntheticMicrophone>(); }},
    };
}

} // namespace kestrel::test
