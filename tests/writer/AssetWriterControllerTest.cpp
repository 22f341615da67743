#include "core/capture/AssetWriterController.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>

using namespace kestrel;

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 1920;
constexpr std::int32_t kNs = 1'000'000'000;

MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, kNs); }

// A grey level that changes with the frame, so the encoder sees motion.
AssetWriterController::Render fill(int level)
{
    return [level](PixelBuffer& target) {
        for (int y = 0; y < target.height(); ++y)
            std::memset(target.data(0) + y * target.stride(0), 16 + (level * 7) % 200, target.width());
        for (int y = 0; y < target.planeHeight(1); ++y)
            std::memset(target.data(1) + y * target.stride(1), 128, target.width());
        return true;
    };
}

AudioChunk tone(MediaTime pts, int frames = 480)
{
    AudioChunk chunk;
    chunk.pts = pts;
    chunk.samples.resize(frames);
    const double start = pts.seconds() * 48000;
    for (int i = 0; i < frames; ++i)
        chunk.samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * (start + i) / 48000));
    return chunk;
}

QString freshDir(const char* name)
{
    const auto dir = QString::fromStdString(test::sandbox()) + "/writer/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

AssetWriterController::Options options(const QString& dir)
{
    AssetWriterController::Options o;
    o.directory = dir;
    o.speed = H264Encoder::Speed::superfast; // quick, and the governor may still step to ultrafast
    o.encoderQueueDepth = 1000;  // tests count frames: never drop
    return o;
}

std::optional<QString> finishAndWait(AssetWriterController& writer)
{
    std::promise<std::optional<QString>> done;
    writer.finish([&](std::optional<QString> file) { done.set_value(file); });
    return done.get_future().get();
}

QJsonObject probe(const QString& file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format",
                              "-show_entries", "packet=pts_time,stream_index", "-of", "json", file});
    ffprobe.waitForFinished(60000);
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

QJsonObject stream(const QJsonObject& info, const char* type)
{
    for (const auto& s : info["streams"].toArray())
        if (s.toObject()["codec_type"].toString() == type)
            return s.toObject();
    return {};
}

std::vector<double> videoPacketTimes(const QJsonObject& info)
{
    const int index = stream(info, "video")["index"].toInt();
    std::vector<double> times;
    for (const auto& p : info["packets"].toArray())
        if (p.toObject()["stream_index"].toInt() == index)
            times.push_back(p.toObject()["pts_time"].toString().toDouble());
    std::sort(times.begin(), times.end());
    return times;
}

} // namespace

TEST(AssetWriterController, WritesH264HighAndAacMonoWithEveryFrame)
{
    const auto dir = freshDir("full");
    AssetWriterController writer(options(dir));
    writer.prepare(kWidth, kHeight);
    writer.appendAudio(tone(at(9.9))); // before the first frame: dropped
    // The first frame arrives 40 ms after the session start: it is placed at the start.
    writer.startIfNeeded(at(10.0));
    const int frames = 60;
    for (int i = 0; i < frames; ++i) {
        const double t = 10.04 + i / 30.0;
        writer.appendVideo(fill(i), at(t));
        for (int a = 0; a < 4; ++a)
            writer.appendAudio(tone(at(t + a * 0.01)));
    }
    writer.appendVideo(fill(99), at(10.04 + (frames - 1) / 30.0)); // same time again: one tick later
    const auto stats = writer.stats();
    EXPECT_EQ(stats.framesAppended, frames + 1);
    EXPECT_EQ(stats.framesDropped, 0);

    const auto file = finishAndWait(writer);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(QFileInfo(*file).fileName().startsWith("PiP_"));
    EXPECT_EQ(writer.lifecycle(), AssetWriterController::LifecycleState::idle);

    const auto info = probe(*file);
    const auto video = stream(info, "video");
    const auto audio = stream(info, "audio");
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(video["profile"].toString(), "High");
    EXPECT_EQ(video["width"].toInt(), kWidth);
    EXPECT_EQ(video["height"].toInt(), kHeight);
    EXPECT_EQ(video["nb_read_frames"].toString().toInt(), frames + 1);
    EXPECT_EQ(audio["codec_name"].toString(), "aac");
    EXPECT_EQ(audio["channels"].toInt(), 1);
    EXPECT_EQ(audio["sample_rate"].toString(), "48000");

    const auto times = videoPacketTimes(info);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(frames + 1));
    EXPECT_NEAR(times.front(), 0.0, 1e-6) << "first frame sits at the session start";
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i], times[i - 1]) << "at packet " << i;
    EXPECT_NEAR(info["format"].toObject()["duration"].toString().toDouble(), 2.0, 0.15);
}

TEST(AssetWriterController, LifecycleEdges)
{
    const auto dir = freshDir("edges");
    AssetWriterController writer(options(dir));

    // A frame before startIfNeeded is dropped; stopping before the first frame leaves no file.
    writer.prepare(kWidth, kHeight);
    EXPECT_TRUE(writer.isActive());
    writer.appendVideo(fill(1), at(1.0));
    EXPECT_EQ(writer.stats().framesAppended, 0);
    EXPECT_FALSE(finishAndWait(writer).has_value());
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());

    writer.prepare(kWidth, kHeight);
    writer.discardIfUnstarted();
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(writer.isActive());

    // Busy while writing; the running recording is not disturbed.
    writer.prepare(kWidth, kHeight);
    writer.startIfNeeded(at(1.0));
    writer.appendVideo(fill(1), at(1.0));
    try {
        writer.prepare(kWidth, kHeight);
        ADD_FAILURE() << "prepare while writing must throw";
    } catch (const WriterError& e) {
        EXPECT_EQ(e.domain, "AssetWriterController");
        EXPECT_EQ(e.code, 1);
        EXPECT_STREQ(e.what(), "Writer is busy");
    }
    writer.discardIfUnstarted(); // started: nothing happens
    writer.appendVideo(fill(2), at(1.033));
    EXPECT_EQ(writer.stats().framesAppended, 2);

    // finish twice: the second caller gets nothing, the first the movie.
    std::promise<std::optional<QString>> first, second;
    writer.finish([&](auto file) { first.set_value(file); });
    writer.finish([&](auto file) { second.set_value(file); });
    EXPECT_FALSE(second.get_future().get().has_value());
    const auto file = first.get_future().get();
    ASSERT_TRUE(file.has_value());
    const auto edgeInfo = probe(*file);
    EXPECT_EQ(stream(edgeInfo, "video")["nb_read_frames"].toString().toInt(), 2) << QJsonDocument(edgeInfo).toJson().toStdString();
}

TEST(AssetWriterController, NeverOverwritesAndCleansUpUnfinishedMovies)
{
    const auto dir = freshDir("names");
    auto opts = options(dir);
    opts.now = [] { return QDateTime(QDate(2026, 12, 12), QTime(16, 5, 9)); };
    opts.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    {
        AssetWriterController first(opts);
        first.prepare(kWidth, kHeight);
        first.startIfNeeded(at(0));
        first.appendVideo(fill(0), at(0));
        ASSERT_TRUE(finishAndWait(first).has_value());

        AssetWriterController second(opts); // same second: a new name, the first movie stays
        second.prepare(kWidth, kHeight);
        EXPECT_NE(second.outputPath(), std::optional<QString>(dir + "/" + AssetWriterController::fileName(opts.now(), opts.locale)));
        second.startIfNeeded(at(0));
        second.appendVideo(fill(0), at(0));
        // destroyed while writing: its partial movie is deleted
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);

    auto unwritable = options("/proc/kestrel-no-such-dir");
    AssetWriterController broken(unwritable);
    EXPECT_THROW(broken.prepare(kWidth, kHeight), WriterError);
    EXPECT_FALSE(broken.isActive());
}

TEST(AssetWriterController, FileNameFromLocalisedDateAndTime)
{
    const QDateTime when(QDate(2026, 12, 12), QTime(16, 5, 9));
    QString us = AssetWriterController::fileName(when, QLocale(QLocale::English, QLocale::UnitedStates));
    us.replace(QChar(0x202F), QLatin1Char('_')); // newer locale data uses a narrow space before PM
    EXPECT_EQ(us, "PiP_12-12-26_4-05-09_PM.mp4");
    const QString de = AssetWriterController::fileName(when, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(de, "PiP_12.12.26_16-05-09.mp4");
}

namespace {

// A gently moving ramp: no scene cuts, so every key frame is one the writer asked for.
AssetWriterController::Render ramp(int shift)
{
    return [shift](PixelBuffer& target) {
        for (int y = 0; y < target.height(); ++y) {
            auto* row = target.data(0) + y * target.stride(0);
            for (int x = 0; x < target.width(); ++x)
                row[x] = static_cast<std::uint8_t>(16 + (x + y + shift) % 200);
        }
        for (int y = 0; y < target.planeHeight(1); ++y)
            std::memset(target.data(1) + y * target.stride(1), 128, target.width());
        return true;
    };
}

// Presentation times of the video key frames, in file order, from ffprobe.
std::vector<double> keyFrameTimes(const QString& file, int* packets)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags",
                              "-of", "csv=p=0", file});
    ffprobe.waitForFinished(60000);
    std::vector<double> keys;
    *packets = 0;
    for (const auto& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const auto fields = line.split(',');
        ++*packets;
        if (fields.size() >= 2 && fields[1].startsWith('K'))
            keys.push_back(fields[0].toDouble());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// The camera's rate varies (jitter and stalls, a slow stretch, a different
// rate): key frames still come at most 2 s apart, judged on the timestamps.
// A frame count would have placed them 6 s apart in the 10 fps stretch.
TEST(AssetWriterController, KeyFramesAtMostTwoSecondsApartWhateverTheFrameRate)
{
    const auto dir = freshDir("keyframes");
    AssetWriterController writer(options(dir));
    writer.prepare(360, 640);
    std::vector<double> times;
    double t = 0;
    auto stretch = [&](double seconds, const std::vector<double>& intervals) {
        const double end = t + seconds;
        for (std::size_t i = 0; t < end; ++i) {
            times.push_back(t);
            t += intervals[i % intervals.size()];
        }
    };
    stretch(1.5, {1 / 30.0});
    // Jitter with a stall, as on a busy machine. The stall comes early in a
    // key frame's interval the first time: no clock can foresee a first stall.
    stretch(5.0, {0.328, 0.033, 0.005, 0.061, 0.120, 0.017, 0.090, 0.040, 0.030});
    stretch(4.0, {0.1});                                                               // 10 fps
    stretch(2.5, {1 / 24.0});
    writer.startIfNeeded(at(100.0));
    for (std::size_t i = 0; i < times.size(); ++i)
        writer.appendVideo(ramp(static_cast<int>(i)), at(100.0 + times[i]));
    ASSERT_EQ(writer.stats().framesAppended, static_cast<long>(times.size()));
    const auto file = finishAndWait(writer);
    ASSERT_TRUE(file.has_value());

    int packets = 0;
    const auto keys = keyFrameTimes(*file, &packets);
    ASSERT_EQ(packets, static_cast<int>(times.size()));
    ASSERT_FALSE(keys.empty());
    EXPECT_NEAR(keys.front(), 0.0, 1e-6);
    const double last = times.back();
    ASSERT_GE(keys.size(), static_cast<std::size_t>(last / 2.0));
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6) << "key frames at " << keys[i - 1] << " and " << keys[i];
        // Forced by time, not on every frame: never much sooner than needed.
        EXPECT_GE(keys[i] - keys[i - 1], 1.4) << "key frames at " << keys[i - 1] << " and " << keys[i];
    }
    EXPECT_LE(last - keys.back(), 2.0 + 1e-6);
}

namespace {
// Where the loud bursts begin in a movie's sound, in movie seconds: the
// decoded samples placed from the audio track's start time.
std::vector<double> burstOnsets(const QString& file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time", "-of", "csv=p=0", file});
    ffprobe.waitForFinished(60000);
    const double start = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().toDouble();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", file, "-map", "0:a:0", "-f", "f32le", "-"});
    ffmpeg.waitForFinished(60000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    std::vector<float> samples(static_cast<std::size_t>(raw.size()) / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    // A burst begins at its first loud sample after at least 100 ms without one.
    std::vector<double> onsets;
    std::size_t lastLoud = 0;
    bool any = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= 0.3f)
            continue;
        if (!any || i - lastLoud > 4800)
            onsets.push_back(start + static_cast<double>(i) / 48000);
        any = true;
        lastLoud = i;
    }
    return onsets;
}
} // namespace

// A microphone whose first chunk comes well after the first frame, in small
// chunks, as from a sound server: its sound stays where its time says, with
// the silence before it kept, so a clap lines up with its picture.
TEST(AssetWriterController, SoundThatStartsAfterThePictureKeepsItsPlace)
{
    struct Case {
        double firstChunk; // after the first frame
        int chunkFrames;
    };
    for (const Case c : {Case{0.100, 256}, Case{0.013, 1024}, Case{0.350, 480}, Case{0.050, 128}}) {
        SCOPED_TRACE(testing::Message() << "sound from " << c.firstChunk << " s in chunks of " << c.chunkFrames);
        const auto dir = freshDir("late-sound");
        AssetWriterController writer(options(dir));
        writer.prepare(kWidth, kHeight);
        writer.startIfNeeded(at(20.0));
        const double seconds = 2.0;
        double nextAudio = 20.0 + c.firstChunk;
        for (int i = 0; i < static_cast<int>(seconds * 30); ++i) {
            const double t = 20.0 + i / 30.0;
            writer.appendVideo(fill(i), at(t));
            // A quiet hum with a loud burst at 0.5 s and 1.5 s into the movie.
            while (nextAudio < t + 1 / 30.0) {
                AudioChunk chunk;
                chunk.pts = at(nextAudio);
                chunk.samples.resize(static_cast<std::size_t>(c.chunkFrames));
                for (int s = 0; s < c.chunkFrames; ++s) {
                    const double when = nextAudio - 20.0 + static_cast<double>(s) / 48000;
                    const double into = std::fmod(when, 1.0);
                    const bool burst = into >= 0.5 && into < 0.6;
                    chunk.samples[static_cast<std::size_t>(s)]
                        = static_cast<float>((burst ? 0.6 : 0.02) * std::sin(2 * M_PI * 1000 * when));
                }
                writer.appendAudio(chunk);
                nextAudio += static_cast<double>(c.chunkFrames) / 48000;
            }
        }
        const auto file = finishAndWait(writer);
        ASSERT_TRUE(file.has_value());
        const auto onsets = burstOnsets(*file);
        ASSERT_EQ(onsets.size(), 2u);
        EXPECT_NEAR(onsets[0], 0.5, 0.005);
        EXPECT_NEAR(onsets[1], 1.5, 0.005);
    }
}
