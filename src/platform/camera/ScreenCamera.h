#pragma once

#include "platform/camera/CameraSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GstSample GstSample;

namespace kestrel {

// The screen as a camera: what is on the desktop, cursor included, as
// full-range BT.709 NV12 like every other source. Screens are full-range RGB;
// the copy converts them exactly (RgbToFullRange709).
//
// On an X11 desktop the picture comes from the X server (GStreamer's
// ximagesrc): the whole screen, or one window. Where there is no X display
// (Wayland), or when asked for, it comes through the desktop portal's screen
// cast, the user choosing a monitor or a window in the portal's own dialog;
// the portal's restore token is kept so that the next run does not ask again.
//
// A screen that does not change still delivers at the frame rate: the last
// picture repeats. Pictures larger than 1920 x 1080 are scaled down to fit,
// keeping their shape; no frame is larger than that.
class ScreenCamera : public CameraSource {
public:
    // What `screen:<argument>` names: "" the whole screen, "window=<id>" one
    // X11 window (its id in decimal or 0x hexadecimal), "portal" whatever the
    // user picks in the desktop portal's dialog.
    struct Target {
        enum class Kind { wholeScreen, window, portal };
        Kind kind = Kind::wholeScreen;
        unsigned long window = 0;
    };
    static std::optional<Target> parse(std::string_view argument, std::string& error);

    // A screen that can be captured now, for device lists.
    struct Screen {
        std::string argument; // after "screen:"
        std::string name;
        int width = 0, height = 0; // 0 when not known before it starts
    };
    static std::vector<Screen> available();
    // Whether this session has an X display to capture (DISPLAY is set and answers).
    static bool hasX11Display();
    // Whether `target` can be captured now: its display or window answers,
    // or the desktop portal does.
    static bool isCapturable(const Target& target);

    struct Options {
        // The portal's restore token from an earlier run, and where to keep a new one.
        std::function<std::string()> restoreToken;
        std::function<void(const std::string&)> keepRestoreToken;
        // With the portal: ask it at once, waiting for the user's answer
        // (a one-off command), or in the background, the camera counting as
        // not connected until the user has answered (the app).
        bool askInBackground = false;
    };
    static std::shared_ptr<ScreenCamera> create(const Target& target, CameraPosition position, std::string& error,
                                                Options options);
    ~ScreenCamera() override;

    bool isPresent() const override;
    // A portal stream the user has granted can be started again.
    bool reconnects() const override;
    // Why the screen is not available ("" when it is): the portal's answer.
    std::string unavailableReason() const;
    std::string absenceReason() const override;

protected:
    SourceStatus startDevice() override;
    void stopDevice() override;

private:
    struct Impl;
    ScreenCamera(const Target& target, const std::string& name, int width, int height, CameraPosition position);
    void handleSample(GstSample* sample);
    void repeatLoop();
    static void askPortal(const std::weak_ptr<ScreenCamera>& camera, const Options& options);

    std::unique_ptr<Impl> impl_;
};

} // namespace kestrel
