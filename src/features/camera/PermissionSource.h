#pragma once

#include <QFuture>

#include <memory>

namespace kestrel {

class CaptureDeviceDirectory;

// The camera's authorization as the camera store reads it.
enum class CameraAuthorization { notDetermined, restricted, denied, authorized, unknown };
// The microphone's record permission.
enum class RecordPermission { undetermined, denied, granted, unknown };

const char* cameraAuthorizationName(CameraAuthorization status);
const char* recordPermissionName(RecordPermission permission);

// Where the camera store asks whether it may use the camera and the
// microphone, and asks the user when nobody has decided yet. The status
// reads answer at once (main thread); the requests finish their futures on
// any thread and the store awaits them on the main thread.
class PermissionSource {
public:
    virtual ~PermissionSource() = default;
    virtual CameraAuthorization cameraAuthorization() = 0;
    virtual QFuture<bool> requestCameraAccess() = 0;
    virtual RecordPermission recordPermission() = 0;
    virtual QFuture<bool> requestRecordAccess() = 0;
};

// A desktop has no permission prompt: access is what the devices allow.
// The camera is authorized when one of the run's cameras can be opened,
// denied when there are cameras but none opens (no access to the device
// node, or held by another program), restricted when the run has no camera
// at all. The microphone likewise (granted / denied; no microphone at all is
// denied). Nothing is ever "not determined", so the request calls are never
// made by the store; they answer with the current state on a worker thread.
// The status reads open the devices on the calling thread (the session
// opens them there too when it starts); an opened device stays open for
// the capture session, so later reads cost nothing.
class DevicePermissionSource final : public PermissionSource {
public:
    explicit DevicePermissionSource(std::shared_ptr<CaptureDeviceDirectory> devices);

    CameraAuthorization cameraAuthorization() override;
    QFuture<bool> requestCameraAccess() override;
    RecordPermission recordPermission() override;
    QFuture<bool> requestRecordAccess() override;

    static CameraAuthorization cameraAuthorizationNow(const CaptureDeviceDirectory& devices);
    static RecordPermission recordPermissionNow(const CaptureDeviceDirectory& devices);

private:
    std::shared_ptr<CaptureDeviceDirectory> devices_;
};

} // namespace kestrel
