/*
 * Answers permission questions from the state of the capture devices, so access counts as given
 * when a device's open() returns true. One static rule per device kind serves both the immediate
 * query and the request run through runBlocking, which keeps their answers consistent.
 */
#include "features/camera/PermissionSource.h"

#include "features/camera/BlockingWork.h"
#include "platform/camera/CaptureDeviceDirectory.h"

namespace kestrel {

const char* cameraAuthorizationName(CameraAuthorization status)
{
    switch (status) {
    case CameraAuthorization::notDetermined: return "notDetermined";
    case CameraAuthorization::restricted: return "restricted";
    case CameraAuthorization::denied: return "denied";
    case CameraAuthorization::authorized: return "authorized";
    case CameraAuthorization::unknown: break;
    }
    // Reached for unknown and for a value outside the enumerators, so the result is never null.
    return "unknown";
}

const char* recordPermissionName(RecordPermission permission)
{
    switch (permission) {
    case RecordPermission::undetermined: return "undetermined";
    case RecordPermission::denied: return "denied";
    case RecordPermission::granted: return "granted";
    case RecordPermission::unknown: break;
    }
    return "unknown";
}

DevicePermissionSource::DevicePermissionSource(std::shared_ptr<CaptureDeviceDirectory> devices)
    : devices_(std::move(devices))
{
}

CameraAuthorization DevicePermissionSource::cameraAuthorizationNow(const CaptureDeviceDirectory& devices)
{
    // No listed camera gives restricted; a list holding only null or unopened entries gives denied
    // instead.
    if (devices.cameras().empty())
        return CameraAuthorization::restricted;
    for (const auto& camera : devices.cameras()) {
        // One open camera is enough, whatever the others report.
        if (camera && camera->open())
            return CameraAuthorization::authorized;
    }
    return CameraAuthorization::denied;
}

RecordPermission DevicePermissionSource::recordPermissionNow(const CaptureDeviceDirectory& devices)
{
    // A run without a microphone (none chosen, none there, or it could not be
    // opened at launch) records without sound: nothing is refused.
    bool any = false;
    for (const auto& microphone : devices.microphones()) {
        if (!microphone)
            continue;
        any = true;
        if (microphone->open())
            return RecordPermission::granted;
    }
    // Null entries do not count as microphones: {null, null} gives granted, {null, unopened} gives
    // denied.
    return any ? RecordPermission::denied : RecordPermission::granted;
}

CameraAuthorization DevicePermissionSource::cameraAuthorization()
{
    return cameraAuthorizationNow(*devices_);
}

QFuture<bool> DevicePermissionSource::requestCameraAccess()
{
    // The lambda copies the shared pointer rather than capturing this, so the directory outlives
    // the source if the work runs later.
    return runBlocking([devices = devices_] { return cameraAuthorizationNow(*devices) == CameraAuthorization::authorized; });
}

RecordPermission DevicePermissionSource::recordPermission()
{
    return recordPermissionNow(*devices_);
}

QFuture<bool> DevicePermissionSource::requestRecordAccess()
{
    return runBlocking([devices = devices_] { return recordPermissionNow(*devices) == RecordPermission::granted; });
}

} // namespace kestrel
