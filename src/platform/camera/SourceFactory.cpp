/*
 * Turns textual source choices into the camera and microphone objects held by one
 * CaptureDeviceDirectory. Text is parsed into a SourceSpec, applyRemembered can swap automatic
 * specs for stored preferences, and build then makes back camera, front camera and microphone in
 * that order, stopping at the first failure. The helpers that make a source answer in two parts:
 * null with an empty error means the role has no source, null with error text means failure. For
 * that reason build must be given an empty error string, since it does not clear it first.
 */
#include "platform/camera/SourceFactory.h"

#include "platform/audio/FileMicrophone.h"
#include "platform/audio/GstMicrophone.h"
#include "platform/audio/QtMicrophone.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/FileCamera.h"
#include "platform/camera/GstCamera.h"
#include "platform/camera/QtCamera.h"
#include "platform/camera/ScreenCamera.h"
#include "platform/Preferences.h"
#include "platform/camera/SyntheticCamera.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include <sys/stat.h>

namespace kestrel {

// Words without an argument must match the whole text; with a prefix, everything after it is kept
// unchanged, so "gst:cam:1" gives kind gst and argument "cam:1". No device or file is looked up
// here; isPresent and build do that. Empty text falls through to the unknown source error.
std::optional<SourceSpec> SourceSpec::parse(std::string_view text, std::string& error)
{
    if (text == "auto")
        return SourceSpec{Kind::automatic, {}};
    if (text == "synthetic")
        return SourceSpec{Kind::synthetic, {}};
    if (text == "none")
        return SourceSpec{Kind::none, {}};
    if (text == "screen" || text.substr(0, 7) == "screen:") {
        // The size test matters for the bare word "screen": it has 6 characters, and substr(7) on
        // it would throw. Both "screen" and "screen:" end up with an empty argument.
        const std::string_view argument = text.size() > 7 ? text.substr(7) : std::string_view{};
        // Parsed here just to reject a malformed argument early. The spec keeps the text, so
        // makeCamera and isPresent parse it again when they need the target.
        if (!ScreenCamera::parse(argument, error))
            return std::nullopt;
        return SourceSpec{Kind::screen, std::string(argument)};
    }
    for (const auto& [prefix, kind] : {std::pair{std::string_view("qt:"), Kind::qt}, std::pair{std::string_view("gst:"), Kind::gst},
                                       std::pair{std::string_view("file:"), Kind::file}}) {
        if (text.substr(0, prefix.size()) == prefix) {
            // A prefix with nothing behind it names no device or file, so "file:" is refused here
            // instead of failing later in a lookup.
            if (text.size() == prefix.size()) {
                error = "\"" + std::string(text) + "\" needs " + (kind == Kind::file ? "a file path" : "a device id");
                return std::nullopt;
            }
            return SourceSpec{kind, std::string(text.substr(prefix.size()))};
        }
    }
    error = "unknown source \"" + std::string(text) + "\" (use auto, synthetic, none, gst:<device id>, qt:<device id>, file:<path> or screen:)";
    return std::nullopt;
}

// Writes the form that parse reads: a spec that came from parse gives back the same kind and
// argument. The text itself can differ, as "screen" comes back as "screen:".
std::string SourceSpec::toString() const
{
    switch (kind) {
    case Kind::automatic: return "auto";
    case Kind::synthetic: return "synthetic";
    case Kind::none: return "none";
    case Kind::qt: return "qt:" + argument;
    case Kind::gst: return "gst:" + argument;
    case Kind::file: return "file:" + argument;
    case Kind::screen: return "screen:" + argument;
    }
    return "auto";
}

namespace {

// A file source must be a regular file: opening a named pipe (or a device)
// blocks until a writer appears, with nothing said.
bool isPlayableFileKind(const std::string& path, std::string& error)
{
    // stat follows symbolic links, so a link to a regular file passes. It reads the file's
    // metadata without opening it, so a named pipe cannot block the check itself.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = "no such file: " + path;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file (pipes and devices cannot be played as a camera)";
        return false;
    }
    return true;
}

// Either role can stay empty when there are too few cameras; back is filled first, so a single
// camera leaves front empty.
struct CameraRoles {
    std::optional<QCameraDevice> back;
    std::optional<QCameraDevice> front;
};

// Which GStreamer cameras "auto" gives the two roles: the first and the second
// (the system does not say which way they face).
struct GstRoles {
    std::optional<GstCamera::Device> back;
    std::optional<GstCamera::Device> front;
};
// Filters out the taken id, then deals the rest in list order. With A, B, C and A taken, back is B
// and front is C; with A, B and A taken, back is B and front is empty.
GstRoles automaticRoles(const std::vector<GstCamera::Device>& all, const std::string& taken)
{
    // A camera chosen for the other role is not given to this one as well.
    std::vector<GstCamera::Device> devices;
    for (const auto& d : all)
        if (d.id != taken)
            devices.push_back(d);
    GstRoles roles;
    if (!devices.empty())
        roles.back = devices[0];
    if (devices.size() > 1)
        roles.front = devices[1];
    return roles;
}

// Which Qt cameras "auto" gives the two roles.
CameraRoles automaticRoles(const QList<QCameraDevice>& devices)
{
    CameraRoles roles;
    // Facing is the outer loop, so a back-facing camera anywhere in the list beats one of
    // unspecified position listed before it. The test on roles.back keeps the first match.
    for (auto facing : {QCameraDevice::BackFace, QCameraDevice::UnspecifiedPosition}) {
        for (const auto& d : devices) {
            if (!roles.back && d.position() == facing)
                roles.back = d;
        }
    }
    // Reached with no back when no camera is back-facing or unspecified, for example when there is
    // just a front-facing one. The first camera then serves as back.
    if (!roles.back && !devices.isEmpty())
        roles.back = devices.front();
    // The id comparison is needed because the step above may have given a front-facing camera the
    // back role; without it one device would fill both.
    for (const auto& d : devices) {
        if (!roles.front && d.position() == QCameraDevice::FrontFace && !(roles.back && roles.back->id() == d.id()))
            roles.front = d;
    }
    // Last resort for front: the first camera that is not already back, whichever way it faces.
    // For an unspecified U followed by a back-facing B, back is B and front becomes U here.
    for (const auto& d : devices) {
        if (!roles.front && !(roles.back && roles.back->id() == d.id()))
            roles.front = d;
    }
    return roles;
}

// Makes the source for one camera role. The device lists come from build, so both roles choose
// from the same listing. Failures carry the role's name in front of the message, so the user can
// tell which camera was meant.
std::shared_ptr<CameraSource> makeCamera(const SourceSpec& spec, CameraPosition position, const SourceFactory::Choice& choice,
                                         const std::vector<GstCamera::Device>& gstDevices, const QList<QCameraDevice>& qtDevices,
                                         std::string& error)
{
    const SourceSpec& other = position == CameraPosition::front ? choice.back : choice.front;
    // Holds an id only when the other role names a GStreamer camera; otherwise it stays empty, and
    // the automatic case below reads that as nothing to avoid.
    const std::string taken = other.kind == SourceSpec::Kind::gst ? other.argument : std::string();
    auto synthetic = [&] {
        SyntheticCamera::Options options{position};
        options.pacing = choice.syntheticAsFastAsPossible ? SyntheticCamera::Pacing::asFastAsPossible : SyntheticCamera::Pacing::realTime;
        return std::make_shared<SyntheticCamera>(options);
    };
    const std::string role = position == CameraPosition::front ? "front camera" : "back camera";
    switch (spec.kind) {
    case SourceSpec::Kind::none: return nullptr;
    case SourceSpec::Kind::synthetic: return synthetic();
    case SourceSpec::Kind::screen: {
        const auto target = ScreenCamera::parse(spec.argument, error);
        if (!target) {
            error = role + ": " + error;
            return nullptr;
        }
        // The two callbacks below capture this raw pointer, so the Preferences object has to
        // outlive any later call the camera makes to them.
        Preferences* preferences = choice.preferences ? choice.preferences : &Preferences::standard();
        ScreenCamera::Options options;
        // The token is read when the callback runs, not when the camera is made, so a token stored
        // in between is seen. An unset preference gives an empty string.
        options.restoreToken = [preferences] {
            return preferences->stringValue(prefs::screenCastRestoreToken).value_or(QString()).toStdString();
        };
        options.keepRestoreToken = [preferences](const std::string& token) {
            preferences->setString(prefs::screenCastRestoreToken, QString::fromStdString(token));
        };
        // The setting that allows a missing GStreamer camera to be awaited also decides this
        // option for the screen.
        options.askInBackground = choice.missingCamera == SourceFactory::Choice::MissingCamera::await;
        auto camera = ScreenCamera::create(*target, position, error, std::move(options));
        if (!camera)
            error = role + ": " + error;
        return camera;
    }
    case SourceSpec::Kind::file: {
        if (!isPlayableFileKind(spec.argument, error)) {
            error = role + ": " + error;
            return nullptr;
        }
        auto camera = FileCamera::create(spec.argument, position, error);
        if (!camera)
            error = role + ": " + error;
        return camera;
    }
    case SourceSpec::Kind::qt: {
        for (const auto& d : qtDevices) {
            if (d.id().toStdString() == spec.argument) {
                auto camera = QtCamera::create(d, position, error);
                if (!camera)
                    error = role + ": " + error;
                return camera;
            }
        }
        error = role + ": no camera with id \"" + spec.argument + "\" (see kestrel-cli devices)";
        return nullptr;
    }
    case SourceSpec::Kind::gst: {
        for (const auto& d : gstDevices) {
            if (d.id == spec.argument) {
                auto camera = GstCamera::create(d, position, error);
                if (!camera)
                    error = role + ": " + error;
                return camera;
            }
        }
        // An id absent from the listing is not an error in this mode: the source is made from the
        // id alone, without a device entry.
        if (choice.missingCamera == SourceFactory::Choice::MissingCamera::await) {
            auto camera = GstCamera::createAwaiting(spec.argument, position, error);
            if (!camera)
                error = role + ": " + error;
            return camera;
        }
        error = role + ": no camera with id \"" + spec.argument + "\" (see kestrel-cli devices)";
        return nullptr;
    }
    case SourceSpec::Kind::automatic: {
        // Automatic prefers GStreamer cameras, then Qt ones, and uses the synthetic camera when
        // neither list has an entry.
        if (!gstDevices.empty()) {
            // With the other role chosen, this one takes the first camera left.
            const auto roles = automaticRoles(gstDevices, taken);
            // When the back role names camera A and the list is A, B, the filtered list is just B,
            // which automaticRoles puts in back; the front role must therefore read back. With
            // nothing taken, front reads the second camera.
            const auto& device = position == CameraPosition::front && taken.empty() ? roles.front : roles.back;
            // Error is left untouched, so build treats this as a role without a camera. One camera
            // with both roles automatic thus gives a back camera and no front.
            if (!device)
                return nullptr;
            auto camera = GstCamera::create(*device, position, error);
            if (!camera)
                error = role + ": " + error;
            return camera;
        }
        if (qtDevices.isEmpty())
            return synthetic();
        // The other role's choice is not filtered out on this path; a clash is left to build,
        // which compares the finished cameras' unique ids.
        const auto roles = automaticRoles(qtDevices);
        const auto& device = position == CameraPosition::front ? roles.front : roles.back;
        if (!device)
            return nullptr;
        auto camera = QtCamera::create(*device, position, error);
        if (!camera)
            error = role + ": " + error;
        return camera;
    }
    }
    return nullptr;
}

// Follows the same null and error convention as makeCamera. With a single microphone role there is
// no clash to check, so devices are listed here, in the case that needs them.
std::shared_ptr<MicrophoneSource> makeMicrophone(const SourceSpec& spec, const SourceFactory::Choice& choice, std::string& error)
{
    auto synthetic = [&] {
        return std::make_shared<SyntheticMicrophone>(choice.syntheticAsFastAsPossible ? SyntheticMicrophone::Pacing::asFastAsPossible
                                                                                       : SyntheticMicrophone::Pacing::realTime);
    };
    switch (spec.kind) {
    case SourceSpec::Kind::none: return nullptr;
    case SourceSpec::Kind::synthetic: return synthetic();
    case SourceSpec::Kind::screen:
        error = "microphone: the screen is a picture, not a microphone";
        return nullptr;
    case SourceSpec::Kind::file: {
        if (!isPlayableFileKind(spec.argument, error)) {
            error = "microphone: " + error;
            return nullptr;
        }
        auto microphone = FileMicrophone::create(spec.argument, error);
        if (!microphone)
            error = "microphone: " + error;
        return microphone;
    }
    case SourceSpec::Kind::gst: {
        for (const auto& d : GstMicrophone::availableDevices()) {
            if (d.id == spec.argument) {
                auto microphone = GstMicrophone::create(d, error);
                if (!microphone)
                    error = "microphone: " + error;
                return microphone;
            }
        }
        error = "microphone: no microphone with id \"" + spec.argument + "\" (see kestrel-cli devices)";
        return nullptr;
    }
    case SourceSpec::Kind::qt: {
        for (const auto& d : QtMicrophone::availableDevices()) {
            if (d.id().toStdString() == spec.argument)
                return QtMicrophone::create(d, error);
        }
        error = "microphone: no microphone with id \"" + spec.argument + "\" (see kestrel-cli devices)";
        return nullptr;
    }
    // Unlike the automatic camera, this goes straight to Qt's default input without trying
    // GStreamer, and falls back to the synthetic microphone when Qt reports no default.
    case SourceSpec::Kind::automatic: {
        const auto device = QtMicrophone::defaultDevice();
        if (device.isNull())
            return synthetic();
        return QtMicrophone::create(device, error);
    }
    }
    return nullptr;
}

} // namespace

// Returns null on failure, with error set and the role at fault in failedRole if the caller passed
// one; on success failedRole is left as it was. A role without a source still takes its place in
// the directory's vectors, as a null pointer.
std::shared_ptr<CaptureDeviceDirectory> SourceFactory::build(const Choice& choice, std::string& error,
                                                             std::optional<Role>* failedRole)
{
    auto fail = [&](Role role) -> std::shared_ptr<CaptureDeviceDirectory> {
        if (failedRole)
            *failedRole = role;
        return nullptr;
    };
    auto wants = [&](SourceSpec::Kind kind) { return choice.back.kind == kind || choice.front.kind == kind; };
    const bool automatic = wants(SourceSpec::Kind::automatic);
    // Devices are listed only if a camera choice needs them: a synthetic back with a file front
    // lists nothing.
    const auto gstDevices = automatic || wants(SourceSpec::Kind::gst) ? GstCamera::availableDevices() : std::vector<GstCamera::Device>{};
    // Automatic needs the Qt list just when GStreamer found no camera, which matches the order
    // makeCamera tries them in.
    const bool wantsQt = (automatic && gstDevices.empty()) || wants(SourceSpec::Kind::qt);
    const auto qtDevices = wantsQt ? QtCamera::availableDevices() : QList<QCameraDevice>{};
    // Compares the choices as written, before any device is opened. Two equal file choices pass,
    // since each role can have its own FileCamera on the same path.
    if (choice.back.kind == choice.front.kind
        && (choice.back.kind == SourceSpec::Kind::qt || choice.back.kind == SourceSpec::Kind::gst || choice.back.kind == SourceSpec::Kind::screen)
        && choice.back.argument == choice.front.argument) {
        error = "one camera cannot be both the back and the front camera";
        return fail(Role::front);
    }
    auto back = makeCamera(choice.back, CameraPosition::back, choice, gstDevices, qtDevices, error);
    if (!back && !error.empty())
        return fail(Role::back);
    auto front = makeCamera(choice.front, CameraPosition::front, choice, gstDevices, qtDevices, error);
    if (!front && !error.empty())
        return fail(Role::front);
    // Catches clashes visible only once automatic is resolved. With back as qt:X, no GStreamer
    // cameras, and Qt listing a back-facing B and a front-facing X, automatic front also lands on
    // X.
    if (back && front && (back->backendName() == "qt" || back->backendName() == "gst") && back->uniqueId() == front->uniqueId()) {
        error = "one camera cannot be both the back and the front camera";
        return fail(Role::front);
    }
    auto microphone = makeMicrophone(choice.microphone, choice, error);
    if (!microphone && !error.empty())
        return fail(Role::microphone);
    return std::make_shared<CaptureDeviceDirectory>(std::vector<std::shared_ptr<CameraSource>>{back, front},
                                                    std::vector<std::shared_ptr<MicrophoneSource>>{microphone});
}

// Tells whether a choice could be met now, without making a source. The role matters because the
// same kind of id is looked up among cameras or among microphones. Devices are listed afresh on
// each call that needs them.
bool SourceFactory::isPresent(const SourceSpec& spec, Role role)
{
    const bool camera = role != Role::microphone;
    switch (spec.kind) {
    case SourceSpec::Kind::automatic:
    case SourceSpec::Kind::synthetic:
    case SourceSpec::Kind::none: return true;
    case SourceSpec::Kind::file: {
        std::string error;
        return isPlayableFileKind(spec.argument, error);
    }
    case SourceSpec::Kind::screen: {
        std::string error;
        const auto target = ScreenCamera::parse(spec.argument, error);
        // The order of the tests counts: target is dereferenced only after it is known to hold a
        // value, and a microphone role is false before the screen is queried.
        return camera && target && ScreenCamera::isCapturable(*target);
    }
    case SourceSpec::Kind::gst:
        if (camera) {
            const auto devices = GstCamera::availableDevices();
            return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id == spec.argument; });
        } else {
            const auto devices = GstMicrophone::availableDevices();
            return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id == spec.argument; });
        }
    case SourceSpec::Kind::qt:
        if (camera) {
            const auto devices = QtCamera::availableDevices();
            return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id().toStdString() == spec.argument; });
        } else {
            const auto devices = QtMicrophone::availableDevices();
            return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id().toStdString() == spec.argument; });
        }
    }
    return false;
}

// Fills in stored choices for roles still automatic, changing choice in place. Returns what to
// show for remembered sources that are not present; those roles stay automatic, so build can still
// find a substitute.
std::vector<std::string> SourceFactory::applyRemembered(Choice& choice, const Preferences& preferences)
{
    std::vector<std::string> missing;
    // The entries point into choice, so assigning through spec in the loop changes the caller's
    // object. Their order is also the order of the returned list.
    const std::tuple<const char*, SourceSpec*, Role> roles[] = {{prefs::mainCameraId, &choice.back, Role::back},
                                                                {prefs::secondCameraId, &choice.front, Role::front},
                                                                {prefs::microphoneId, &choice.microphone, Role::microphone}};
    for (const auto& [key, spec, role] : roles) {
        if (spec->kind != SourceSpec::Kind::automatic)
            continue; // chosen for this run
        const auto stored = preferences.stringValue(QString::fromLatin1(key));
        if (!stored || stored->isEmpty())
            continue;
        std::string error;
        const auto remembered = SourceSpec::parse(stored->toStdString(), error);
        if (!remembered || remembered->kind == SourceSpec::Kind::automatic)
            continue; // a damaged preference: auto
        // Skipped before the presence check, which is false for a screen as microphone and would
        // list it as missing.
        if (remembered->kind == SourceSpec::Kind::screen && role == Role::microphone)
            continue;
        if (!isPresent(*remembered, role)) {
            // A whole-screen choice can have an empty argument; its full text "screen:" is
            // reported so that the entry is not blank.
            missing.push_back(remembered->argument.empty() ? remembered->toString() : remembered->argument);
            continue;
        }
        *spec = *remembered;
    }
    // One device in both camera roles: the second one gives way.
    if (choice.front.kind == choice.back.kind && choice.front.kind != SourceSpec::Kind::automatic
        && choice.front.kind != SourceSpec::Kind::none && choice.front.kind != SourceSpec::Kind::synthetic
        && choice.front.argument == choice.back.argument)
        choice.front = SourceSpec{SourceSpec::Kind::automatic, {}};
    // A front choice reset because it equals the back one is not in this list, which holds absent
    // sources alone.
    return missing;
}

// Reads the format stored under the prefix plus the camera's id, as text like "1920x1080@30".
// Unset, malformed and out-of-range values all give nullopt, so the caller sees one case for no
// usable format.
std::optional<SourceFactory::RememberedFormat> SourceFactory::rememberedFormat(const Preferences& preferences,
                                                                              const std::string& cameraId)
{
    const auto stored = preferences.stringValue(QString::fromLatin1(prefs::cameraFormatPrefix) + QString::fromStdString(cameraId));
    if (!stored)
        return std::nullopt;
    RememberedFormat format;
    char extra = 0;
    // The final %c detects trailing text: "1920x1080@30" converts 3 items and is accepted,
    // "1920x1080@30p" converts 4 and "1920x1080" just 2, so both are refused. The limits are
    // inclusive: 16384 per side and a rate of 1000 still pass.
    if (std::sscanf(stored->toStdString().c_str(), "%dx%d@%d%c", &format.width, &format.height, &format.rate, &extra) != 3
        || format.width <= 0 || format.height <= 0 || format.rate <= 0 || format.width > 16384 || format.height > 16384
        || format.rate > 1000)
        return std::nullopt;
    return format;
}

} // namespace kestrel
