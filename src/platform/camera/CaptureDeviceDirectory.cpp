/*
 * Holds the run's devices and answers discovery queries by scanning them in list order. Null
 * entries are dropped once, at construction, which is why the later loops dereference each camera
 * without checking.
 */
#include "platform/camera/CaptureDeviceDirectory.h"

#include <algorithm>

namespace kestrel {

CaptureDeviceDirectory::CaptureDeviceDirectory(std::vector<std::shared_ptr<CameraSource>> cameras,
                                               std::vector<std::shared_ptr<MicrophoneSource>> microphones)
    : cameras_(std::move(cameras))
    , microphones_(std::move(microphones))
{
    std::erase(cameras_, nullptr);
    std::erase(microphones_, nullptr);
}

std::shared_ptr<CameraSource> CaptureDeviceDirectory::discoverCamera(const std::vector<CameraDeviceType>& types,
                                                                     CameraPosition position) const
{
    // Types form the outer loop, so type preference beats list order: asked for dual-wide then
    // wide-angle, a dual-wide camera listed last still wins over a wide-angle one listed first.
    for (const auto type : types) {
        for (const auto& camera : cameras_) {
            if (camera->position() == position && camera->deviceType() == type)
                return camera;
        }
    }
    return nullptr;
}

std::shared_ptr<MicrophoneSource> CaptureDeviceDirectory::defaultMicrophone() const
{
    return microphones_.empty() ? nullptr : microphones_.front();
}

bool CaptureDeviceDirectory::isMultiCamSupported() const
{
    auto hasMultiCamFormat = [](const CameraSource& camera) {
        const auto& formats = camera.formats();
        return std::any_of(formats.begin(), formats.end(), [](const auto& f) { return f.isMultiCamSupported; });
    };
    // The two flags may be set by different cameras in either order; a camera with unspecified
    // position sets neither.
    bool back = false, front = false;
    for (const auto& camera : cameras_) {
        if (!hasMultiCamFormat(*camera))
            continue;
        back = back || camera->position() == CameraPosition::back;
        front = front || camera->position() == CameraPosition::front;
    }
    return back && front;
}

} // namespace kestrel
