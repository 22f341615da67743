#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct Run {
    int exitCode;
    QStringList out;
    QString err;
};

Run cli(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli"), args);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST(CaptureCli, RecordAndPhotoAreFiledInTheHistory)
{
    struct Case {
        QStringList args;
        QStringList items; // file names in the printed entry folder
        QStringList absent = {};
    };
    const Case cases[] = {
        {{"record", "--seconds", "1", "--back", "synthetic", "--front", "synthetic", "--mic", "synthetic"}, {"pip.mp4"}},
        // One camera: its picture alone is the composed movie and photo; no other picture.
        {{"record", "--seconds", "1", "--front", "none"}, {"pip.mp4"}, {"back.mp4"}},
        {{"photo", "--front", "none", "--frame", "landscape"}, {"composed.jpg", "full.jpg"}, {"pip.jpg"}},
        {{"photo", "--shape", "circle", "--layout", "split"}, {"composed.jpg", "full.jpg", "pip.jpg"}},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.args);
        const auto joined = c.args.join(' ').toStdString();
        ASSERT_EQ(run.exitCode, 0) << joined << "\n" << run.err.toStdString();
        ASSERT_FALSE(run.out.isEmpty()) << joined;
        // The counts come from the files: never "0 written" for a movie that holds frames.
        if (c.args.first() == "record") {
            EXPECT_TRUE(run.err.contains(" movie: ")) << joined << "\n" << run.err.toStdString();
            EXPECT_FALSE(run.err.contains(" 0 frames written")) << joined << "\n" << run.err.toStdString();
        }
        const QDir entry(run.out.first().trimmed());
        EXPECT_TRUE(entry.exists("meta.json")) << joined;
        for (const auto& item : c.items) {
            EXPECT_TRUE(entry.exists(item)) << joined << " " << item.toStdString();
            EXPECT_GT(QFileInfo(entry.filePath(item)).size(), 1000) << joined << " " << item.toStdString();
        }
        for (const auto& item : c.absent)
            EXPECT_FALSE(entry.exists(item)) << joined << " " << item.toStdString();
    }
    const auto listing = cli({"history", "list"});
    EXPECT_EQ(listing.out.size(), 4);
}

// A movie played as the camera, like a desktop's upright webcam, is recorded
// the right way up in either frame: its colour bars stand, bright on the
// left, at the top (tests/virtualdevices/orientation.py). Each movie has its
// frame's shape, so the frame shows all of it. The rig's camera gets the same
// check in the virtual-device test.
TEST(CaptureCli, AnUprightSourceIsRecordedUprightAndUnmirrored)
{
    for (const auto& [size, frame] : {std::pair{"640x360", "landscape"}, std::pair{"360x640", "portrait"}}) {
        SCOPED_TRACE(frame);
        const QString bars = QString::fromStdString(kestrel::test::sandbox()) + "/bars-" + frame + ".mp4";
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                QStringLiteral("smptebars=size=%1:rate=30:duration=3").arg(size), "-c:v", "libx264",
                                "-pix_fmt", "yuv420p", bars});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
        const auto run = cli({"record", "--seconds", "2", "--back", "file:" + bars, "--front", "none", "--mic", "none",
                              "--frame", frame});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        ASSERT_FALSE(run.out.isEmpty()) << run.err.toStdString();
        const QDir entry(run.out.first().trimmed());
        const QString movie = entry.filePath("pip.mp4");
        ASSERT_TRUE(QFileInfo::exists(movie)) << movie.toStdString();
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start("/usr/bin/python3", {KESTREL_SOURCE_DIR "/tests/virtualdevices/orientation.py", "smpte", movie, "1"});
        ASSERT_TRUE(check.waitForFinished(60000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    }
}

TEST(CaptureCli, WrongArgumentsAndImpossibleShots)
{
    // A named pipe given as a file camera would block its open forever.
    const QString fifo = QString::fromStdString(kestrel::test::sandbox()) + "/camera.fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QStringList args;
        const char* inStderr;
    };
    const Case cases[] = {
        {{"record", "--seconds", "0"}, "positive"},
        {{"record", "--seconds", "abc"}, "seconds"},
        {{"record", "--seconds", "3000000"}, "86400"}, // once an overflow that recorded nothing
        {{"record", "--seconds", "inf"}, "86400"},
        {{"record", "--seconds", "nan"}, "86400"},
        {{"record", "--layout", "diagonal"}, "layout"},
        {{"photo", "--shape", "triangle"}, "shape"},
        {{"photo", "--back", "bogus:thing"}, "back"},
        {{"record", "--back", "none", "--front", "none"}, "needs a camera"},
        {{"record", "--frame", "square"}, "frame"},
        {{"photo", "--back", "file:" + fifo}, "not a regular file"},
        {{"live"}, "--url"},
        {{"live", "--url", "http://127.0.0.1/live2"}, "--url"},
        {{"live", "--url", "rtmp://127.0.0.1:1/live2", "--seconds", "-1"}, "positive"},
        {{"live", "--url", "rtmp://127.0.0.1:1/live2", "--bitrate", "5"}, "bitrate"},
        {{"live", "--url", "rtmp://127.0.0.1:1/live2"}, "no stream key"},             // an empty keyring
    };
    for (const auto& c : cases) {
        const auto run = cli(c.args);
        const auto joined = c.args.join(' ').toStdString();
        ASSERT_NE(run.exitCode, -1) << joined << " crashed";
        EXPECT_NE(run.exitCode, 0) << joined;
        EXPECT_TRUE(run.err.contains(c.inStderr, Qt::CaseInsensitive)) << joined << "\n" << run.err.toStdString();
    }
}
