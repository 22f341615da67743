// kestrel-cli compose, run as a user would: pictures in, a PNG out, and a
// clear message with a non-zero exit for anything it cannot use.
#include "support/TestSupport.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// An exitCode of -1 stands for a process that did not exit normally, which keeps a crash apart
// from an ordinary refusal with a non-zero code.
struct CliRun {
    int exitCode;
    QString out;
    QString err;
};

// Runs the built binary with the subcommand put ahead of the given arguments, and blocks for up to
// 60 seconds so that both output streams can be read whole afterwards.
CliRun compose(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli"), QStringList{"compose"} + args);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

class ComposeCommand : public ::testing::Test {
protected:
    // Each picture is one flat colour, so scaling or cropping cannot change it and a sampled pixel
    // tells which picture covers that spot: blue for main, red for pip. A failed save is fatal
    // here, so the test body does not run without its inputs.
    void SetUp() override
    {
        dir = QString::fromStdString(kestrel::test::sandbox()) + "/compose";
        QDir().mkpath(dir);
        QImage main(540, 960, QImage::Format_RGB32);
        main.fill(QColor(0, 0, 255));
        QImage pip(640, 480, QImage::Format_RGB32);
        pip.fill(QColor(255, 0, 0));
        ASSERT_TRUE(main.save(dir + "/main.png"));
        ASSERT_TRUE(pip.save(dir + "/pip.png"));
    }
    QStringList pictures() const { return {"--main", dir + "/main.png", "--pip", dir + "/pip.png"}; }
    QString dir;
};

TEST_F(ComposeCommand, RendersEveryShapeAndTheSplitLayout)
{
    struct Case {
        QStringList args;
        // Positions are pixels of the 1080 × 1920 output, while --offset is in screen points. One
        // point is 1920 / 844 ≈ 2.275 pixels, so an offset of -200 moves the window's centre up
        // 455 pixels, from row 960 to 505.
        QPoint inside;  // (x, y) in image rows, top-left origin
        // At opacity 0 the window's red is gone but its shadow still darkens the main picture:
        // blue falls from 255 to 115, about 45 percent.
        QColor expected;
    };
    // Centred window on a 390 × 844 screen: its centre is the frame's centre.
    const Case cases[] = {
        {{"--shape", "circle"}, {540, 960}, QColor(255, 0, 0)},
        {{"--shape", "square", "--opacity", "0"}, {540, 960}, QColor(0, 0, 115)}, // main under the shadow
        {{"--shape", "portrait", "--offset", "0,-200", "--border-color", "#00ff00", "--border-width", "4"},
            {540, 960 - 455}, QColor(255, 0, 0)},
        {{"--layout", "split", "--split-ratio", "0.5"}, {10, 10}, QColor(0, 0, 255)},
        {{"--layout", "split", "--split-ratio", "0.5", "--target", "nv12"}, {10, 1900}, QColor(255, 0, 0)},
    };
    for (const auto& c : cases) {
        const QString out = dir + "/out.png";
        // The cases share one output path, so without this a run that wrote nothing could pass on
        // the picture of the case before.
        QFile::remove(out);
        const CliRun run = compose(pictures() + c.args + QStringList{"--out", out});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QImage image(out);
        // An unreadable file gives a null image of size 0 × 0, so this stops the test before a
        // pixel is read from it.
        ASSERT_EQ(image.size(), QSize(1080, 1920));
        const QColor got = image.pixelColor(c.inside);
        // Each channel may be off by 4, so an expected 115 accepts 111 to 119.
        EXPECT_NEAR(got.red(), c.expected.red(), 4) << c.args.join(' ').toStdString();
        EXPECT_NEAR(got.green(), c.expected.green(), 4) << c.args.join(' ').toStdString();
        EXPECT_NEAR(got.blue(), c.expected.blue(), 4) << c.args.join(' ').toStdString();
    }
}

TEST_F(ComposeCommand, RejectsWhatItCannotUse)
{
    struct Case {
        QStringList args;
        // The message on the error stream has to name the offending option, so that the user knows
        // which one to correct.
        const char* mustContain;
    };
    const Case cases[] = {
        {{"--shape", "hexagon"}, "--shape"},
        {{"--layout", "grid"}, "--layout"},
        {{"--offset", "12"}, "--offset"},
        {{"--screen", "0x844"}, "--screen"},
        {{"--border-color", "#12345"}, "--border-color"},
        {{"--opacity", "1.5"}, "--opacity"},
        {{"--size", "-3"}, "--size"},
        {{"--size", "nan"}, "--size"},
        {{"--split-ratio", "2"}, "--split-ratio"},
        {{"--size", "abc"}, "--size"},
    };
    for (const auto& c : cases) {
        // The pictures and the output path are valid here, which leaves the option under test as
        // the only reason to refuse.
        const CliRun run = compose(pictures() + c.args + QStringList{"--out", dir + "/bad.png"});
        EXPECT_NE(run.exitCode, 0) << c.args.join(' ').toStdString();
        // A crash is also non-zero and would pass the check above, so -1 is ruled out separately.
        EXPECT_NE(run.exitCode, -1) << "crashed: " << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.mustContain)) << run.err.toStdString();
    }
    const CliRun missing = compose({"--main", dir + "/nope.png", "--pip", dir + "/pip.png", "--out", dir + "/x.png"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("cannot read picture")) << missing.err.toStdString();
    // With the pictures given but no output path, the message must name the absent option.
    const CliRun noOut = compose(pictures());
    EXPECT_NE(noOut.exitCode, 0);
    EXPECT_TRUE(noOut.err.contains("--out")) << noOut.err.toStdString();
    // The parent directory does not exist, so the inputs are fine and the failure comes from
    // saving the result.
    const CliRun unwritable = compose(pictures() + QStringList{"--out", dir + "/no/such/dir/out.png"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_TRUE(unwritable.err.contains("cannot write")) << unwritable.err.toStdString();
}

} // namespace
