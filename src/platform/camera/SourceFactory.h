#pragma once

#include "platform/camera/CaptureDeviceDirectory.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

class Preferences;

// Which device plays a role (back camera, front camera, microphone):
// "auto", "synthetic", "none", "gst:<device id>" (a camera or microphone
// through GStreamer), "qt:<device id>" (the same through Qt Multimedia),
// "file:<path>" or, for a camera, "screen:" (the whole screen; also
// "screen:window=<X11 id>" and "screen:portal", see ScreenCamera).
struct SourceSpec {
    enum class Kind { automatic, synthetic, none, qt, gst, file, screen };
    Kind kind = Kind::automatic;
    std::string argument; // the device id or the path

    // Null and `error` for anything else (an empty id or path included).
    static std::optional<SourceSpec> parse(std::string_view text, std::string& error);
    std::string toString() const;
};

// Builds the devices of a run from the three choices.
//
// "auto": the machine's cameras when it has any, through GStreamer (PipeWire
// or V4L2), else through Qt Multimedia (the back role takes a back-facing or
// unspecified camera, the front role a front-facing one or the next unused
// camera; with a single camera the front role stays empty), otherwise the two
// synthetic cameras. GStreamer comes first: Qt Multimedia 6.4 runs two
// cameras at once unreliably (a camera that stalls after one picture, a
// crash when both start). the microphone is the
// system's default input, else the synthetic one. An explicit choice that
// cannot be made (unknown id, unreadable file) is an error, not a silent
// substitute.
class SourceFactory {
public:
    struct Choice {
        SourceSpec back;
        SourceSpec front;
        SourceSpec microphone;
        bool syntheticAsFastAsPossible = false; // benchmarks
        // A GStreamer camera asked for by its id that is not connected: an
        // error (a one-off command), or a camera that waits for it (the app,
        // which takes it in once it is plugged in).
        enum class MissingCamera { error, await };
        MissingCamera missingCamera = MissingCamera::error;
        // Where the desktop portal's screen-cast permission is kept between
        // runs (null: the user's preferences).
        Preferences* preferences = nullptr;
    };

    enum class Role { back, front, microphone };

    // The devices the user chose in the app's settings (the preferences
    // mainCameraId, secondCameraId and microphoneId): "auto" in `choice`
    // means the remembered device when it is connected now. Returns the
    // remembered devices that are not connected (their names as the user
    // knows them), whose roles stay "auto".
    static std::vector<std::string> applyRemembered(Choice& choice, const Preferences& preferences);
    // Whether a device named by `spec` can be had now (a camera or
    // microphone connected, a file present, the screen capturable).
    static bool isPresent(const SourceSpec& spec, Role role);
    // The remembered format of a camera (the preference cameraFormat.<unique id>):
    // width, height and frame rate.
    struct RememberedFormat {
        int width = 0, height = 0, rate = 0;
    };
    static std::optional<RememberedFormat> rememberedFormat(const Preferences& preferences, const std::string& cameraId);

    // Null with `error` (and, when asked, the role that could not be made)
    // when a choice cannot be made.
    static std::shared_ptr<CaptureDeviceDirectory> build(const Choice& choice, std::string& error,
                                                         std::optional<Role>* failedRole = nullptr);
};

} // namespace kestrel
