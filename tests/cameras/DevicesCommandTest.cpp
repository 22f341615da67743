// kestrel-cli devices and the --back/--front/--mic options, run as a user would.

#include "CameraBackends.h"

#include "support/TestSupport.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using Run = kestrel::test::CliRun;
using kestrel::test::cli;

// Device headings, the synthetic formats and the chosen format are checked by content, not by
// order. For the session only the label "mode: " is required, so the test does not depend on which
// mode results.
TEST(DevicesCommand, ListsDevicesFormatsChoiceAndMode)
{
    const auto run = cli({"devices"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const char* text : {"Cameras (Qt Multimedia):", "Built-in cameras:", "synthetic (back)", "synthetic (front)",
                             "1920x1080 [1-60 fps] multiCam", "3840x2160 [1-24 fps] multiCam", "chosen: 1920x1080 at 30 fps",
                             "Microphones (GStreamer: PipeWire, PulseAudio or ALSA):", "Microphones (Qt Multimedia; what auto uses):", "Session (--back auto --front auto --mic auto):", "mode: "})
        EXPECT_TRUE(run.out.contains(text)) << text << "\n" << run.out.toStdString();
}

TEST(DevicesCommand, SourceOptionsChooseTheSession)
{
    // The same movie serves as camera and as microphone. Its row expects 320x240 at 25 fps, so the
    // shared test movie has to keep that size and rate.
    const QString movie = QString::fromStdString("file:" + kestrel::test::testMoviePath());
    struct Case {
        QStringList args;
        int exitCode;
        QStringList outContains;
        const char* errContains;
    };
    // Rows with 105 hold malformed option values; rows with 1 are well formed but name a camera or
    // file that does not exist. Both kinds must explain themselves on the error output.
    const Case cases[] = {
        {{"--back", "synthetic", "--front", "synthetic"}, 0, {"mode: multiCam"}, ""},
        {{"--back", "synthetic", "--front", "none"}, 0, {"front camera: none", "mode: singleBack"}, ""},
        {{"--back", "synthetic", "--front", movie, "--mic", movie, "--probe", "0.6"}, 0,
         {"front camera: " + movie + "@front", "320x240 at 25 fps", "mode: multiCam", "Probe (0.6 s)"}, ""},
        {{"--back", "bogus"}, 105, {}, "unknown source \"bogus\""},
        {{"--mic", "qt:"}, 105, {}, "needs a device id"},
        {{"--back", "qt:no-such-camera"}, 1, {}, "no camera with id \"no-such-camera\""},
        {{"--front", "file:/nonexistent.mp4"}, 1, {}, "no such file: /nonexistent.mp4"},
        {{"--probe", "-1"}, 105, {}, "--probe"},
    };
    for (const auto& c : cases) {
        const auto run = cli(QStringList{"devices"} + c.args);
        const auto joined = c.args.join(' ').toStdString();
        ASSERT_NE(run.exitCode, -1) << joined << " crashed";
        // Here 105 stands for any nonzero exit, while the other codes are compared exactly.
        if (c.exitCode == 105)
            EXPECT_NE(run.exitCode, 0) << joined;
        else
            EXPECT_EQ(run.exitCode, c.exitCode) << joined << "\n" << run.err.toStdString();
        for (const auto& text : c.outContains)
            EXPECT_TRUE(run.out.contains(text)) << joined << ": " << text.toStdString() << "\n" << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.errContains)) << joined << "\n" << run.err.toStdString();
    }
}

TEST(DevicesCommand, ProbeCountsFramesOfBothCamerasAndSavesPreviews)
{
    const QString folder = QString::fromStdString(kestrel::test::sandbox());
    const auto run = cli({"devices", "--back", "synthetic", "--front", "synthetic", "--mic", "synthetic", "--probe", "1",
                          "--snapshot", folder});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const char* name : {"/back.png", "/front.png"}) {
        // A missing or unreadable file loads as a null image of size 0x0, so this one check covers
        // the saving as well as the portrait size.
        const QImage preview(folder + name);
        EXPECT_EQ(preview.size(), QSize(1080, 1920)) << name;
    }
    const auto lines = run.out.split('\n');
    // Takes the first word after the label on the first line that starts with it, ignoring
    // indentation: "back frames: 30 in all" would give 30. A missing label gives -1 and a word
    // that is no number gives 0, so either fails the checks for more than 0.
    auto count = [&](const QString& label) {
        for (const auto& line : lines) {
            if (line.trimmed().startsWith(label))
                return line.trimmed().mid(label.size()).trimmed().section(' ', 0, 0).toInt();
        }
        return -1;
    };
    // Both cameras and the microphone delivered (the numbers depend on the
    // machine's load: 30 fps and about 47 chunks a second when idle).
    EXPECT_GT(count("back frames:"), 0) << run.out.toStdString();
    EXPECT_GT(count("front frames:"), 0) << run.out.toStdString();
    EXPECT_GT(count("audio chunks:"), 0) << run.out.toStdString();
}

} // namespace
