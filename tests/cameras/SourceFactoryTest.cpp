/*
 * Checks how the text of a source choice becomes cameras and a microphone. SourceSpec::parse turns
 * text into a spec, SourceFactory::build takes three of them (back, front, microphone), and both
 * report failure as an empty result with the reason in `error`. Remembered choices come in before
 * building: applyRemembered changes a Choice in place from Preferences and returns the names of
 * devices it could not find. The table-driven tests run every row through one loop, so a new case
 * is usually just a new row.
 */
#include "CameraBackends.h"

#include "platform/camera/GstCamera.h"
#include "platform/camera/QtCamera.h"
#include "platform/camera/SourceFactory.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kestrel;
using Kind = SourceSpec::Kind;

namespace {

TEST(SourceSpec, ParsesTheSixKindsAndRejectsTheRest)
{
    struct Case {
        const char* text;
        bool valid;
        // In rows with valid == false, kind and argument are filler: they are compared only when
        // parse returned a spec.
        Kind kind;
        const char* argument;
    };
    // The match is case-sensitive ("Auto" is refused), and an empty argument is refused after
    // "qt:", "gst:" and "file:" but accepted after "screen:". Paths are taken as they stand,
    // relative or with a space. 0x1e00007 and 31457287 are the same window number in hex and
    // decimal; each argument keeps the spelling it was given, while 0, an empty number and letters
    // are refused.
    const Case cases[] = {
        {"auto", true, Kind::automatic, ""},
        {"synthetic", true, Kind::synthetic, ""},
        {"none", true, Kind::none, ""},
        {"qt:/dev/video0", true, Kind::qt, "/dev/video0"},
        {"gst:CamYuy2", true, Kind::gst, "CamYuy2"},
        {"gst:", false, Kind::automatic, ""},
        {"file:/tmp/a b.mp4", true, Kind::file, "/tmp/a b.mp4"},
        {"file:relative.mp4", true, Kind::file, "relative.mp4"},
        {"qt:", false, Kind::automatic, ""},
        {"file:", false, Kind::automatic, ""},
        {"", false, Kind::automatic, ""},
        {"Auto", false, Kind::automatic, ""},
        {"v4l2:/dev/video0", false, Kind::automatic, ""},
        {"screen:", true, Kind::screen, ""},
        {"screen:window=0x1e00007", true, Kind::screen, "window=0x1e00007"},
        {"screen:window=31457287", true, Kind::screen, "window=31457287"},
        {"screen:portal", true, Kind::screen, "portal"},
        {"screen:window=abc", false, Kind::automatic, ""},
        {"screen:window=0", false, Kind::automatic, ""},
        {"screen:window=", false, Kind::automatic, ""},
        {"screen:monitor2", false, Kind::automatic, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto spec = SourceSpec::parse(c.text, error);
        EXPECT_EQ(spec.has_value(), c.valid) << c.text;
        if (spec) {
            EXPECT_EQ(spec->kind, c.kind) << c.text;
            EXPECT_EQ(spec->argument, c.argument) << c.text;
            // The round trip must give back the exact text, so "screen:" keeps its colon even with
            // nothing after it.
            EXPECT_EQ(spec->toString(), c.text);
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

// Only for text known to parse: the optional is dereferenced unchecked and the error text is
// dropped.
SourceSpec spec(const std::string& text)
{
    std::string error;
    return *SourceSpec::parse(text, error);
}

TEST(SourceFactory, BuildsTheNamedDevices)
{
    const std::string movie = test::testMoviePath();
    struct Case {
        std::string back;
        std::string front;
        std::string microphone;
        std::vector<std::string> cameraIds;
        std::string microphoneId;
        bool multiCam;
    };
    // The ids are compared in order, back before front. With one camera "none" the list has a
    // single entry and multi-cam is off. A movie used as front camera and as microphone yields two
    // ids: the camera's ends in "@front", the microphone's is the plain "file:" text.
    const Case cases[] = {
        {"synthetic", "synthetic", "synthetic", {"synthetic:back", "synthetic:front"}, "synthetic:microphone", true},
        {"synthetic", "none", "none", {"synthetic:back"}, "", false},
        {"none", "synthetic", "synthetic", {"synthetic:front"}, "synthetic:microphone", false},
        {"synthetic", "file:" + movie, "file:" + movie, {"synthetic:back", "file:" + movie + "@front"}, "file:" + movie, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.back + " / " + c.front + " / " + c.microphone);
        std::string error;
        auto devices = SourceFactory::build({spec(c.back), spec(c.front), spec(c.microphone)}, error);
        ASSERT_TRUE(devices) << error;
        std::vector<std::string> ids;
        for (const auto& camera : devices->cameras())
            ids.push_back(camera->uniqueId());
        EXPECT_EQ(ids, c.cameraIds);
        // No default microphone compares as an empty id.
        EXPECT_EQ(devices->defaultMicrophone() ? devices->defaultMicrophone()->uniqueId() : "", c.microphoneId);
        EXPECT_EQ(devices->isMultiCamSupported(), c.multiCam);
    }
}

TEST(SourceFactory, AutomaticUsesSyntheticDevicesOnAMachineWithoutCameras)
{
    // The ids expected below hold only when neither backend finds a camera, so one device in
    // either list skips the test.
    if (!QtCamera::availableDevices().isEmpty() || !GstCamera::availableDevices().empty())
        GTEST_SKIP() << "this machine has a camera";
    std::string error;
    // An empty Choice means "auto" for all three roles.
    auto devices = SourceFactory::build({}, error);
    ASSERT_TRUE(devices) << error;
    ASSERT_EQ(devices->cameras().size(), 2u);
    EXPECT_EQ(devices->cameras()[0]->uniqueId(), "synthetic:back");
    EXPECT_EQ(devices->cameras()[1]->uniqueId(), "synthetic:front");
    EXPECT_TRUE(devices->defaultMicrophone());
}

TEST(SourceFactory, AnExplicitChoiceThatCannotBeMadeIsAnError)
{
    struct Case {
        const char* back;
        const char* front;
        const char* microphone;
        const char* errorContains;
    };
    // The double-use rows need no device called "same": the message about both cameras has to win
    // over the one about a missing id. Where a row's text starts with "back camera:", "front
    // camera:" or "microphone:", the error must also name the role that failed.
    const Case cases[] = {
        {"qt:no-such-camera", "none", "none", "no camera with id \"no-such-camera\""},
        {"synthetic", "file:/nonexistent/movie.mp4", "none", "front camera: no such file: /nonexistent/movie.mp4"},
        {"synthetic", "none", "qt:no-such-microphone", "no microphone with id"},
        {"synthetic", "none", "file:/nonexistent/sound.wav", "microphone: no such file"},
        {"qt:same", "qt:same", "none", "both the back and the front"},
        {"gst:no-such-camera", "none", "none", "back camera: no camera with id \"no-such-camera\""},
        {"gst:same", "gst:same", "none", "both the back and the front"},
        {"synthetic", "none", "gst:no-such-microphone", "microphone: no microphone with id \"no-such-microphone\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(SourceFactory::build({spec(c.back), spec(c.front), spec(c.microphone)}, error)) << c.back;
        EXPECT_NE(error.find(c.errorContains), std::string::npos) << error;
    }
}

} // namespace

// What the settings chose stands in for "auto" when it can be had; a chosen
// device that is gone is named and auto stays; a device given for this run
// wins; one device is never both cameras; damaged values count as auto.
TEST(SourceFactory, RememberedChoicesReplaceAutoWhenPresent)
{
    struct Case {
        const char* name;
        QVariantMap stored;
        const char* back; // given for this run
        const char* wantBack;
        const char* wantFront;
        const char* wantMicrophone;
        // Names come without their kind prefix, main camera before microphone: "gst:GoneCam" and
        // "gst:GoneMic" give {"GoneCam", "GoneMic"}.
        std::vector<std::string> missing;
    };
    // A well-formed choice that cannot be had is reported, /dev/null included, though it exists.
    // Damaged values are passed over silently: "bogus" and "" do not parse, and "screen:" parses
    // but is no microphone.
    const Case cases[] = {
        {"nothing kept", {}, "auto", "auto", "auto", "auto", {}},
        {"kept and present",
         {{"mainCameraId", "synthetic"}, {"secondCameraId", "none"}, {"microphoneId", "none"}},
         "auto", "synthetic", "none", "none", {}},
        {"kept but unplugged", {{"mainCameraId", "gst:GoneCam"}, {"microphoneId", "gst:GoneMic"}}, "auto", "auto", "auto",
         "auto", {"GoneCam", "GoneMic"}},
        {"given for this run", {{"mainCameraId", "synthetic"}}, "none", "none", "auto", "auto", {}},
        {"a device file is not a movie", {{"mainCameraId", "file:/dev/null"}}, "auto", "auto", "auto", "auto", {"/dev/null"}},
        {"damaged", {{"mainCameraId", "bogus"}, {"secondCameraId", ""}, {"microphoneId", "screen:"}}, "auto", "auto", "auto",
         "auto", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file for each row keeps one row's stored choices out of the next.
        Preferences preferences(test::freshPreferencesFile("cameras", "remembered"));
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            preferences.setString(it.key(), it.value().toString());
        std::string error;
        SourceFactory::Choice choice{*SourceSpec::parse(c.back, error), {}, {}};
        const auto missing = SourceFactory::applyRemembered(choice, preferences);
        EXPECT_EQ(choice.back.toString(), c.wantBack);
        EXPECT_EQ(choice.front.toString(), c.wantFront);
        EXPECT_EQ(choice.microphone.toString(), c.wantMicrophone);
        EXPECT_EQ(missing, c.missing);
    }

    Preferences preferences(test::freshPreferencesFile("cameras", "formats"));
    // The whole text must read as width x height @ rate: a missing rate, a trailing letter, a zero
    // or negative size and a width of 99999 each give no format.
    const std::pair<const char*, bool> formats[] = {{"1280x720@30", true}, {"1920x1080@60", true}, {"1280x720", false},
                                                    {"0x720@30", false},   {"1280x720@30x", false}, {"-1x2@3", false},
                                                    {"99999x720@30", false}, {"", false}};
    for (const auto& [text, valid] : formats) {
        // The key is "cameraFormat." followed by the camera's id; rememberedFormat is given the id
        // alone.
        preferences.setString(QStringLiteral("cameraFormat.gst:Cam"), QString::fromLatin1(text));
        const auto format = SourceFactory::rememberedFormat(preferences, "gst:Cam");
        EXPECT_EQ(format.has_value(), valid) << text;
    }
    // The loop checks only whether a format is found; this one checks that the three numbers land
    // in the right fields.
    preferences.setString(QStringLiteral("cameraFormat.gst:Cam"), QStringLiteral("1280x720@25"));
    const auto format = SourceFactory::rememberedFormat(preferences, "gst:Cam");
    ASSERT_TRUE(format);
    EXPECT_EQ(format->width, 1280);
    EXPECT_EQ(format->height, 720);
    EXPECT_EQ(format->rate, 25);

    // One movie kept for both pictures: the second gives way.
    const std::string movie = test::sandbox() + "/both.mp4";
    // The temporary QFile creates an empty file and closes it at the end of the statement. The
    // file has to exist, or the choice would be reported as missing.
    QFile(QString::fromStdString(movie)).open(QIODevice::WriteOnly);
    Preferences same(test::freshPreferencesFile("cameras", "same"));
    same.setString(QStringLiteral("mainCameraId"), QString::fromStdString("file:" + movie));
    same.setString(QStringLiteral("secondCameraId"), QString::fromStdString("file:" + movie));
    SourceFactory::Choice choice;
    // Giving way is not a missing device, so nothing is returned; the front camera simply stays on
    // "auto".
    EXPECT_TRUE(SourceFactory::applyRemembered(choice, same).empty());
    EXPECT_EQ(choice.back.toString(), "file:" + movie);
    EXPECT_EQ(choice.front.toString(), "auto");
}
