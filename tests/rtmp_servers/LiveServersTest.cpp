// The live streamer over our RTMP client against real servers on loopback:
// kestrel-cli live end to end (cameras → nginx over RTMPS, its recording
// checked with ffprobe), the metadata as FFmpeg reads it, a refused key (also
// through the command line, in two languages) and a server that dies while
// publishing.

#include "RtmpPeers.h"
#include "core/services/LanguageManager.h"
#include "core/streaming/LiveStreamer.h"
#include "core/streaming/RtmpPublishingClient.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <csignal>
#include <cstring>
#include <future>
#include <map>
#include <sstream>
#include <thread>

using namespace kestrel;
using namespace std::chrono_literals;
using kestrel::test::RtmpPeers;

namespace {

const auto probe = test::probeMedia;

// Presentation times of the video key frames of a media file.
std::vector<double> keyFrameTimes(const std::string& path)
{
    auto out = test::runCommand("ffprobe -v error -select_streams v -skip_frame nokey -show_entries frame=pts_time "
                                "-of csv=p=0 '" + path + "'");
    std::vector<double> times;
    if (!out)
        return times;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            times.push_back(std::stod(line));
    return times;
}

struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

// kestrel-cli with the stream key on standard input.
CliRun runCli(const QStringList& args, const std::string& key, int timeoutMs,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli"), args);
    process.waitForStarted();
    process.write((key + "\n").c_str());
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

class LiveServers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { skipReason() = RtmpPeers::start(); }
    static void TearDownTestSuite() { RtmpPeers::stop(); }
    static std::string& skipReason()
    {
        static std::string reason;
        return reason;
    }
    void SetUp() override
    {
        if (!skipReason().empty())
            KESTREL_MISSING_REAL_PART() << "real RTMP servers unavailable: " << skipReason();
        log::captureForTests(true);
        log::takeCaptured();
    }
    void TearDown() override
    {
        if (streamer) {
            auto s = streamer;
            std::async(std::launch::async, [s] { s->stop(); }).wait();
        }
        streamer.reset();
        log::captureForTests(false);
    }

    static std::string nginxUrl() { return "rtmp://127.0.0.1:" + RtmpPeers::value("RTMP_PORT") + "/live2"; }
    static std::string ffmpegUrl() { return "rtmp://127.0.0.1:" + RtmpPeers::value("FFMPEG_PORT") + "/live2"; }
    static std::string key() { return RtmpPeers::value("TEST_KEY"); }

    void makeStreamer()
    {
        auto client = makeRtmpPublishingClient();
        LiveStreamerOptions options;
        options.retryPolicy.baseDelaySeconds = 0.05;
        streamer = LiveStreamer::create(client.connection, client.stream, options);
        streamer->setOnError([this](const LiveStreamerError& e) { errors.push_back(e); });
        streamer->configure(640, 360, 1'000'000);
    }

    // start blocks until its cycle ends; the main thread keeps delivering reports.
    void start(const std::string& url, const std::string& streamKey)
    {
        auto s = streamer;
        auto done = std::async(std::launch::async, [s, url, streamKey] { s->start(url, streamKey); });
        ASSERT_TRUE(test::waitUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 60000));
    }

    // Feeds a moving grey picture at 30 fps and 48 kHz audio in 20 ms chunks.
    void feed(std::chrono::milliseconds length)
    {
        const auto begin = std::chrono::steady_clock::now();
        for (int frame = 0; std::chrono::steady_clock::now() - begin < length; ++frame) {
            const MediaTime pts(static_cast<std::int64_t>(frame) * 1000 / 30, 1000);
            streamer->appendComposedFrame(
                [frame](PixelBuffer& target) {
                    std::memset(target.data(0), 16 + (frame * 4) % 200, static_cast<std::size_t>(target.stride(0)) * target.height());
                    std::memset(target.data(1), 128, static_cast<std::size_t>(target.stride(1)) * target.height() / 2);
                    return true;
                },
                pts);
            for (int a = 0; a < 2; ++a) {
                AudioChunk chunk;
                chunk.pts = MediaTime(static_cast<std::int64_t>(frame) * 1000 / 30 + a * 16, 1000);
                chunk.samples.assign(768, 0.0f);
                streamer->appendAudio(chunk);
            }
            std::this_thread::sleep_until(begin + std::chrono::milliseconds((frame + 1) * 1000 / 30));
        }
    }

    int loggedLines(const std::string& fragment)
    {
        int n = 0;
        for (const auto& line : log::takeCaptured())
            n += line.find(fragment) != std::string::npos;
        return n;
    }

    std::shared_ptr<LiveStreamer> streamer;
    std::vector<LiveStreamerError> errors;
};

} // namespace

// The whole path a user takes: synthetic cameras and microphone, the
// engine's live sink, the streamer and the client over RTMPS (verified
// against the test CA) for 20 s. nginx's recording is what a viewer gets.
TEST_F(LiveServers, CliStreamsTheCamerasOverRtmpsAndNginxRecordsThem)
{
    const QString url = QString::fromStdString("rtmps://localhost:" + RtmpPeers::value("RTMPS_PORT") + "/live2");
    const auto run = runCli({"live", "--url", url, "--ca-file", QString::fromStdString(RtmpPeers::value("CA_FILE")),
                             "--seconds", "20", "--key-stdin", "--back", "synthetic", "--front", "synthetic", "--mic",
                             "synthetic"},
                            key(), 120000);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char* line : {"state: connecting\n", "state: publishing\n", "state: idle\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in:\n" << run.out;
    EXPECT_GE(std::count(run.out.begin(), run.out.end(), '\n'), 20) << "a line per second";
    EXPECT_EQ(run.out.find(key()), std::string::npos);
    EXPECT_EQ(run.err.find(key()), std::string::npos);

    const std::string recording = RtmpPeers::value("RECORD_DIR") + "/" + key() + ".flv";
    auto info = probe(recording);
    ASSERT_TRUE(info && info->stream("video") && info->stream("audio")) << run.err;
    const auto& video = *info->stream("video");
    const auto& audio = *info->stream("audio");
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("profile", ""), "Main");
    EXPECT_EQ(video.value("width", 0), 1080);
    EXPECT_EQ(video.value("height", 0), 1920);
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    EXPECT_EQ(audio.value("sample_rate", std::string()), "44100");
    EXPECT_EQ(audio.value("channels", 0), 1);

    const auto types = test::runCommand("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '"
                                        + recording + "'");
    ASSERT_TRUE(types);
    std::map<char, int> typeCounts;
    std::istringstream typeLines(*types);
    for (std::string line; std::getline(typeLines, line);)
        if (!line.empty())
            ++typeCounts[line.front()];
    EXPECT_EQ(typeCounts['B'], 0) << "no B-frames";
    // How many pictures a loaded machine encodes varies (video gives way
    // first); long groups of P-frames between key frames do not.
    EXPECT_GT(typeCounts['P'], 10 * typeCounts['I']) << typeCounts['P'] << " P, " << typeCounts['I'] << " I";

    // Key frames are placed ahead of the frame that would overrun 2 s, judged
    // by the last frame gap. On a loaded machine (parallel tests, sanitizers)
    // a frame can come later than the one before it: one late frame is allowed.
    constexpr double slack = 0.1;
    const auto keys = keyFrameTimes(recording);
    ASSERT_GE(keys.size(), 8u) << "20 s with a key frame at least every 2 s";
    EXPECT_LT(keys.front(), 0.5);
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i] - keys[i - 1], 2.0 + slack) << "key frames at " << keys[i - 1] << " and " << keys[i];
}

namespace {

// What a viewer of a recorded stream gets, from ffprobe's packet list.
struct ReceivedStream {
    int videoPackets = 0;
    int audioPackets = 0;
    double videoSeconds = 0;
    double audioSeconds = 0;
    double skewSeconds = 0; // the end and the longest audio hole, whichever is worst
    double firstVideo = 0, firstAudio = 0, lastVideo = 0, lastAudioEnd = 0; // for the failure messages
};

std::optional<ReceivedStream> received(const std::string& path)
{
    auto out = test::runCommand("ffprobe -v error -show_entries packet=codec_type,pts_time,duration_time -of csv=p=0 '"
                                + path + "'");
    if (!out)
        return std::nullopt;
    std::vector<double> video;
    std::vector<std::pair<double, double>> audio;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, pts, duration;
        std::getline(fields, kind, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, duration, ',');
        if (pts.empty() || pts == "N/A")
            continue;
        if (kind == "video")
            video.push_back(std::stod(pts));
        else if (kind == "audio")
            audio.emplace_back(std::stod(pts), duration.empty() || duration == "N/A" ? 0.0 : std::stod(duration));
    }
    if (video.size() < 2)
        return std::nullopt;
    std::sort(video.begin(), video.end());
    std::sort(audio.begin(), audio.end());
    ReceivedStream r;
    r.videoPackets = static_cast<int>(video.size());
    r.audioPackets = static_cast<int>(audio.size());
    const double frame = (video.back() - video.front()) / static_cast<double>(video.size() - 1);
    r.videoSeconds = video.back() - video.front() + frame;
    r.firstVideo = video.front();
    r.lastVideo = video.back() + frame;
    if (!audio.empty()) {
        r.firstAudio = audio.front().first;
        r.lastAudioEnd = audio.back().first + audio.back().second;
    }
    // FLV keeps times in whole milliseconds, so ffprobe gives each AAC packet
    // 23 ms where it holds 1024 / 44100 s (23.2 ms); 15 s of sound would add
    // up to 14.86 s. The packets' true length is 1024 samples each.
    const auto rate = test::runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 '"
                                       + path + "'");
    const double sampleRate = rate ? std::atof(rate->c_str()) : 0.0;
    for (const auto& [pts, duration] : audio)
        r.audioSeconds += sampleRate > 0 ? 1024.0 / sampleRate : duration;
    if (!audio.empty()) {
        // Where the two tracks end, and any hole in the audio. Audio that
        // begins before the first picture (the first frame takes longer to
        // capture and encode than the first sound) is not a sync error.
        r.skewSeconds = std::abs(audio.back().first + audio.back().second - (video.back() + frame));
        for (std::size_t i = 1; i < audio.size(); ++i)
            r.skewSeconds = std::max(r.skewSeconds, audio[i].first - (audio[i - 1].first + audio[i - 1].second));
    }
    return r;
}

} // namespace

// A stream that got no picture to the server is a failure, said as such,
// never "sent 0 video frames" and exit 0. Today a session with one camera
// composes no picture, which gives such a stream.
// One camera is enough to go live: its picture alone is the stream, here in
// a landscape frame, and the server's recording has that video, 1920 × 1080.
TEST_F(LiveServers, CliStreamsOneCameraInALandscapeFrame)
{
    const auto run = runCli({"live", "--url", QString::fromStdString(nginxUrl()), "--seconds", "3", "--key-stdin",
                             "--back", "synthetic", "--front", "none", "--mic", "synthetic", "--frame", "landscape"},
                            key(), 120000);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("no video"), std::string::npos) << run.err;
    const std::string recording = RtmpPeers::value("RECORD_DIR") + "/" + key() + ".flv";
    ASSERT_TRUE(test::waitUntil([&] { return received(recording).has_value(); }, 10000));
    EXPECT_GT(received(recording)->videoPackets, 30);
    const auto size = test::runCommand("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '"
                                       + recording + "'")
                          .value_or("");
    EXPECT_EQ(size.substr(0, size.find_first_of("\r\n")), "1920,1080") << size;
}

// Going live while recording locally, with a busy loop taking one of the
// cores: the server's recording has audio for the whole picture and in sync
// (within 40 ms), key frames at most 2 s apart, and the CLI's totals are the
// packets the server got.
TEST_F(LiveServers, CliUnderLoadKeepsAudioInSyncAndCountsWhatReachedTheServer)
{
#if defined(__SANITIZE_ADDRESS__)
    // Its goals are a release build's real-time figures; the sanitizers slow
    // the encoders well below real time. The other live tests cover this code
    // under the sanitizers.
    GTEST_SKIP() << "real-time figures are measured in the release build";
#endif
    QProcess busy;
    busy.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    ASSERT_TRUE(busy.waitForStarted());
    const auto run = runCli({"live", "--url", QString::fromStdString(nginxUrl()), "--key-stdin", "--record",
                             "--seconds", "15", "--back", "synthetic", "--front", "synthetic", "--mic", "synthetic"},
                            key(), 180000);
    busy.kill(); // the QProcess's own child, by its pid
    busy.waitForFinished();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    long long videoSent = -1, audioSent = -1;
    const auto at = run.out.find("\nsent ");
    ASSERT_NE(at, std::string::npos) << run.out;
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "\nsent %lld video frames, %lld audio frames", &videoSent, &audioSent), 2)
        << run.out;

    const std::string recording = RtmpPeers::value("RECORD_DIR") + "/" + key() + ".flv";
    ASSERT_TRUE(test::waitUntil([&] { return received(recording).has_value(); }, 10000));
    const auto got = *received(recording);
    EXPECT_EQ(got.videoPackets, videoSent) << "the CLI counts what reached the socket";
    EXPECT_EQ(got.audioPackets, audioSent);
    EXPECT_GT(got.videoSeconds, 10.0);
    EXPECT_GE(got.audioSeconds / got.videoSeconds, 0.99)
        << got.audioSeconds << " s of audio for " << got.videoSeconds << " s of video; video " << got.firstVideo
        << " to " << got.lastVideo << " s, audio " << got.firstAudio << " to " << got.lastAudioEnd << " s";
    EXPECT_LT(got.skewSeconds, 0.040);
    const auto keys = keyFrameTimes(recording);
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i] - keys[i - 1], 2.0) << "key frames at " << keys[i - 1] << " and " << keys[i];
}

// FFmpeg's FLV reader reports onMetaData's data rates as the streams' bit
// rates (kbit/s × 1024): the streamer's metadata reached the server.
TEST_F(LiveServers, MetadataReachesTheServer)
{
    ASSERT_TRUE(RtmpPeers::restartFfmpeg());
    makeStreamer();
    start(ffmpegUrl(), "any");
    ASSERT_TRUE(streamer->isPublishing()) << (errors.empty() ? "" : errors.front().message);
    feed(2s);
    ASSERT_TRUE(test::waitUntil([&] { return streamer->snapshot().videoQueued == 0; }, 10000));
    std::async(std::launch::async, [s = streamer] { s->stop(); }).wait();

    const int pid = RtmpPeers::ffmpegPid();
    ASSERT_TRUE(test::waitUntil([&] { return pid <= 0 || kill(pid, 0) != 0; }, 10000)) << "ffmpeg did not finish";
    auto info = probe(RtmpPeers::value("FFMPEG_OUT"));
    ASSERT_TRUE(info && info->stream("video") && info->stream("audio"));
    EXPECT_EQ(info->stream("video")->value("bit_rate", std::string()), std::to_string(1000 * 1024));
    EXPECT_EQ(info->stream("audio")->value("bit_rate", std::string()), std::to_string(128 * 1024));
    EXPECT_EQ(info->stream("audio")->value("sample_rate", std::string()), "44100");
    EXPECT_TRUE(errors.empty());
}

// nginx refuses a key by hanging up after publish: one failure, in publish,
// with the refusal text, and no retry (a refused key is never sent again).
TEST_F(LiveServers, RefusedKeyFailsInPublishOnce)
{
    makeStreamer();
    start(nginxUrl(), "wrong-key-0c4d");
    const auto state = streamer->state();
    ASSERT_TRUE(state.is(StreamingState::Case::failed)) << state.name();
    EXPECT_EQ(state.error().kind, LiveStreamerError::Kind::publish);
    EXPECT_EQ(state.error().message, "stream.error.failed_publish_check_key");
    test::waitUntil([] { return false; }, 300); // a late second report would arrive now
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), state.error());
    EXPECT_EQ(loggedLines("Start/publish failure"), 1) << "not retried";
}

// The same refusal through the command line in German and in English: one
// connect attempt, the refusal text of that language on stderr, exit code 1.
TEST_F(LiveServers, CliGivesUpOnARefusedKeyAfterOneAttemptInEveryLanguage)
{
    const auto count = [](const std::string& text, const std::string& fragment) {
        int n = 0;
        for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
            ++n;
        return n;
    };
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTREL_LOG_LEVEL"), QStringLiteral("info")); // the attempt lines
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        const QString path = QString::fromStdString(test::sandbox()) + QStringLiteral("/cli-refusal-%1.ini").arg(language);
        QFile::remove(path);
        Preferences preferences(path);
        NotificationCenter center;
        LanguageManager texts(preferences, center, [language] { return QStringList{QString::fromLatin1(language)}; });
        const std::string refusal = texts.localized(QStringLiteral("stream.error.failed_publish_check_key")).toStdString();

        const auto run = runCli({"--language", language, "live", "--url", QString::fromStdString(nginxUrl()),
                                 "--seconds", "60", "--key-stdin", "--back", "synthetic", "--front", "synthetic",
                                 "--mic", "synthetic"},
                                "wrong-key-0c4d", 120000, environment);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(count(run.err, "Connect attempt 1"), 1) << run.err;
        EXPECT_EQ(count(run.err, "Connect attempt 2"), 0) << run.err;
        EXPECT_EQ(count(run.err, "kind=refusedKey"), 1) << run.err;
        EXPECT_NE(run.err.find("live: " + refusal + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("state: publishing"), std::string::npos) << run.out;
    }
}

// A server that dies mid-stream: the stream fails with one report, and the
// same streamer goes live again once a server is back.
TEST_F(LiveServers, KilledServerFailsTheStreamAndANewStartWorks)
{
    ASSERT_TRUE(RtmpPeers::restartFfmpeg());
    makeStreamer();
    start(ffmpegUrl(), "any");
    ASSERT_TRUE(streamer->isPublishing());
    std::thread feeder([this] { feed(1s); });
    std::this_thread::sleep_for(500ms);
    kill(RtmpPeers::ffmpegPid(), SIGKILL);
    feeder.join();
    ASSERT_TRUE(test::waitUntil([&] { return streamer->state().is(StreamingState::Case::failed); }, 15000))
        << streamer->state().name();
    test::waitUntil([] { return false; }, 300);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().kind, LiveStreamerError::Kind::runtime);
    EXPECT_NE(errors.front().message.find("lost"), std::string::npos) << errors.front().message;

    ASSERT_TRUE(RtmpPeers::restartFfmpeg());
    start(ffmpegUrl(), "any");
    EXPECT_TRUE(streamer->isPublishing()) << streamer->state().name();
    EXPECT_EQ(errors.size(), 1u);
}
