// The RTMP client against real servers on loopback: nginx with the RTMP
// module (plain, and behind nginx's TLS proxy with a test CA) and FFmpeg's
// listener. scripts/rtmp-peers starts them for this program and stops them.

#include "RtmpPeers.h"
#include "support/TestSupport.h"

#include "platform/Log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrel;
using namespace kestrel::rtmp;
using namespace std::chrono_literals;
using kestrel::test::Completion;
using kestrel::test::RtmpPeers;

namespace {

// Encodes a test pattern of the given length once and hands out the cached copy afterwards. A map
// keeps its elements in place, so the reference for 10 s stays valid when a 2 s pattern is added
// later. A failed encoding is cached as an empty pattern: only the first call reports it, and it
// is not tried again.
const EncodedTestPattern& pattern(double seconds)
{
    static std::map<double, EncodedTestPattern> cache;
    auto found = cache.find(seconds);
    if (found == cache.end()) {
        TestPatternSettings settings;
        settings.seconds = seconds;
        auto encoded = encodeTestPattern(settings);
        if (auto* error = std::get_if<std::string>(&encoded))
            ADD_FAILURE() << "encoding the test pattern failed: " << *error;
        found = cache.emplace(seconds, std::get_if<EncodedTestPattern>(&encoded) ? std::get<EncodedTestPattern>(encoded)
                                                                                 : EncodedTestPattern{})
                    .first;
    }
    return found->second;
}

std::string describe(const std::optional<RtmpStatus>& status)
{
    if (!status)
        return "(no status)";
    return "{code:'" + status->code + "', level:'" + status->level + "', description:'" + status->description + "'}";
}

// Collects status events from any thread.
struct StatusLog {
    // Guards events: the observer appends on whichever thread delivers the status, while the test
    // thread searches through contains.
    std::mutex mutex;
    std::vector<RtmpStatus> events;
    // The callback keeps a pointer to this object, so the log must stay where it is for as long as
    // events can arrive.
    std::function<void(const RtmpStatus&)> observer()
    {
        return [this](const RtmpStatus& status) {
            std::lock_guard lock(mutex);
            events.push_back(status);
        };
    }
    // Looks for an exact code among all events so far, so an event that came before the question
    // still counts.
    bool contains(const std::string& code)
    {
        std::lock_guard lock(mutex);
        for (const auto& event : events)
            if (event.code == code)
                return true;
        return false;
    }
};

// Turns the asynchronous connect into a blocking call. The callback shares ownership of the
// promise, so an answer after the timeout still has somewhere to go although the local Completion
// is gone. Silence becomes an RtmpError of kind timedOut, which lets callers check errorOf for
// both cases.
RtmpResult<RtmpResponse> connectTo(RtmpConnection& connection, const std::string& url,
                                   std::chrono::milliseconds timeout = 15s)
{
    Completion<RtmpResult<RtmpResponse>> done;
    connection.connect(url, done.callback());
    auto result = done.wait(timeout);
    if (!result)
        return RtmpError{RtmpErrorKind::timedOut, "test: no answer to connect"};
    return *result;
}

// Blocks like connectTo, for at most 15 s. A result without an error is not yet a running publish:
// a server that hangs up also produces a response, so callers look at the status or at
// isPublishing as well.
RtmpResult<RtmpResponse> publishOn(RtmpStream& stream, const std::string& key)
{
    Completion<RtmpResult<RtmpResponse>> done;
    stream.publish(key, PublishType::live, done.callback());
    auto result = done.wait(15s);
    if (!result)
        return RtmpError{RtmpErrorKind::timedOut, "test: no answer to publish"};
    return *result;
}

// Closes the stream while its connection still exists, then the connection, and waits for each.
// EXPECT lets the second close run even when the first never completes. Tests also call this after
// the server has died, so both closes have to complete on a dead connection too.
void closeAll(RtmpStream& stream, RtmpConnection& connection)
{
    Completion<bool> streamClosed;
    stream.close([callback = streamClosed.callback()] { callback(true); });
    EXPECT_TRUE(streamClosed.wait(5s));
    Completion<bool> connectionClosed;
    connection.close([callback = connectionClosed.callback()] { callback(true); });
    EXPECT_TRUE(connectionClosed.wait(5s));
}

// Called between connect and publish, before any media is appended. An ASSERT here leaves only
// this function, so a refused setting is recorded as a failure while the calling test goes on. The
// AAC configuration is taken from the pattern, because it must describe the very packets that
// follow.
void configure(RtmpStream& stream, const EncodedTestPattern& p)
{
    RtmpVideoSettings video;
    video.width = 640;
    video.height = 360;
    video.bitrateBps = 1'000'000;
    ASSERT_FALSE(stream.setVideoSettings(video));
    RtmpAudioSettings audio;
    audio.audioSpecificConfig = p.audioSpecificConfig;
    ASSERT_FALSE(stream.setAudioSettings(audio));
}

// Two optionals are nested here: the outer one is empty when no completion came within 5 s, the
// inner one when the send succeeded. The caller sees a single optional, where nullopt is success
// and a timeout has become an error.
std::optional<RtmpError> sendMetadata(RtmpStream& stream)
{
    // The data rates are in kbit/s, and 1000 matches the 1'000'000 bit/s of configure. The FFmpeg
    // test reads both rates back from the output file, so a change here changes the numbers it
    // expects.
    AmfEcmaArray metadata{{
        {"duration", 0},
        {"width", 640},
        {"height", 360},
        {"videocodecid", 7},
        {"videodatarate", 1000},
        {"audiocodecid", 10},
        {"audiodatarate", 128},
        {"audiosamplerate", 44100.0},
        {"stereo", false},
    }};
    Completion<std::optional<RtmpError>> sent;
    stream.sendDataMessage("@setDataFrame", {"onMetaData", metadata}, sent.callback());
    auto result = sent.wait(5s);
    if (!result)
        return RtmpError{RtmpErrorKind::timedOut, "test: metadata not sent"};
    return *result;
}

// Polls every 20 ms. The condition is tested before the clock, so it runs at least once, and a
// result that turns true during the last sleep still counts. The timeout does not interrupt a
// condition: one that runs ffprobe can overrun it by the length of a probe.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void expectNoKeyInLogs(const std::string& key)
{
    for (const auto& line : log::takeCaptured())
        EXPECT_EQ(line.find(key), std::string::npos) << "the stream key leaked into a log line: " << line;
}

using Probe = test::MediaProbe;
const auto probe = test::probeMedia;

// ffprobe writes the counted frames as a JSON string. When the field is absent the count is 0,
// which keeps a polling condition waiting instead of throwing.
int frames(const nlohmann::json& stream)
{
    return std::stoi(stream.value("nb_read_frames", std::string("0")));
}

class RtmpServers : public ::testing::Test {
protected:
    // The servers start once for all tests of the suite. A reason for failure is kept here, and
    // SetUp reports it for each test before anything connects.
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
    void TearDown() override { log::captureForTests(false); }

    static std::string nginxUrl() { return "rtmp://127.0.0.1:" + RtmpPeers::value("RTMP_PORT") + "/live2"; }
    static std::string nginxTlsUrl(const char* host = "localhost")
    {
        return std::string("rtmps://") + host + ":" + RtmpPeers::value("RTMPS_PORT") + "/live2";
    }
    static std::string key() { return RtmpPeers::value("TEST_KEY"); }
};

} // namespace

// 10 s of H.264 + AAC to nginx: the recording holds both tracks at the sent
// size, about 300 frames over about 10 s.
TEST_F(RtmpServers, NginxRecordsTenSecondsOfPublishedMedia)
{
    const auto& media = pattern(10);
    ASSERT_GE(media.videoFrames, 299);
    RtmpConnection connection;
    RtmpStream stream(connection);
    StatusLog streamEvents;
    stream.addStatusObserver(streamEvents.observer());

    auto connected = connectTo(connection, nginxUrl());
    ASSERT_FALSE(errorOf(connected)) << errorOf(connected)->message;
    const auto& connectStatus = std::get<RtmpResponse>(connected).status;
    std::printf("nginx connect status: %s\n", describe(connectStatus).c_str());
    EXPECT_EQ(connectStatus, (RtmpStatus{"NetConnection.Connect.Success", "status", "Connection succeeded."}));
    EXPECT_TRUE(connection.isConnected());
    const auto negotiated = connection.negotiated();
    // RTMP sets the chunk size separately for each direction, so 8192 out and 4096 in do not
    // conflict.
    EXPECT_EQ(negotiated.outgoingChunkSize, 8192u);
    EXPECT_EQ(negotiated.incomingChunkSize, 4096u);
    EXPECT_EQ(negotiated.windowAckSize, 5000000u);

    configure(stream, media);
    auto published = publishOn(stream, key());
    ASSERT_FALSE(errorOf(published)) << errorOf(published)->message;
    const auto& publishStatus = std::get<RtmpResponse>(published).status;
    std::printf("nginx publish status: %s\n", describe(publishStatus).c_str());
    EXPECT_EQ(publishStatus, (RtmpStatus{"NetStream.Publish.Start", "status", "Start publishing"}));
    EXPECT_TRUE(stream.isPublishing());
    EXPECT_TRUE(streamEvents.contains("NetStream.Publish.Start"));

    EXPECT_FALSE(sendMetadata(stream));
    // Sent without pacing, as fast as the appends complete. The recording still lasts about 10 s,
    // because its length comes from the packets' timestamps and not from the time the sending
    // took.
    EXPECT_EQ(test::publishPattern(stream, media, false), static_cast<int>(media.packets.size()));
    EXPECT_GT(stream.currentFramesPerSecond(), 0);
    closeAll(stream, connection);
    EXPECT_FALSE(connection.isConnected());

    const std::string recording = RtmpPeers::value("RECORD_DIR") + "/" + key() + ".flv";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(recording); }, 5s)) << recording;
    std::optional<Probe> info;
    // nginx finishes the file when it sees the stream end.
    ASSERT_TRUE(waitFor(
        [&] {
            info = probe(recording);
            return info && info->stream("video") && info->stream("audio") && frames(*info->stream("video")) >= 295;
        },
        5s));
    const auto& video = *info->stream("video");
    const auto& audio = *info->stream("audio");
    std::printf("nginx recording: %s\n", info->streams.dump().c_str());
    std::printf("nginx recording format: %s\n", info->format.dump().c_str());
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("width", 0), 640);
    EXPECT_EQ(video.value("height", 0), 360);
    EXPECT_NEAR(frames(video), 300, 2);
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    EXPECT_EQ(audio.value("sample_rate", std::string()), "44100");
    EXPECT_EQ(audio.value("channels", 0), 1);
    // An AAC frame holds 1024 samples: 10 * 44100 / 1024 is 430 in integer division, so 427 to 433
    // frames pass.
    EXPECT_NEAR(frames(audio), 10 * 44100 / 1024, 3);
    EXPECT_NEAR(std::stod(info->format.value("duration", std::string("0"))), 10.0, 0.3);
    // nginx's recorder writes no onMetaData of its own or the publisher's;
    // the FFmpeg test checks the metadata.
    expectNoKeyInLogs(key());
}

// nginx refuses a wrong key by closing the connection right after publish:
// the client reports that as the server's answer, not as a hang or success.
TEST_F(RtmpServers, NginxRefusesAWrongKey)
{
    const std::string wrongKey = "wrong-key-5d1c9e";
    RtmpConnection connection;
    RtmpStream stream(connection);
    StatusLog connectionEvents;
    connection.addStatusObserver(connectionEvents.observer());
    auto connected = connectTo(connection, nginxUrl());
    ASSERT_FALSE(errorOf(connected)) << errorOf(connected)->message;

    const auto started = std::chrono::steady_clock::now();
    auto published = publishOn(stream, wrongKey);
    // publishOn would wait up to 15 s, so an answer within 5 s shows that the server's reaction
    // completed the publish and not the helper's timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(errorOf(published)) << errorOf(published)->message;
    const auto& response = std::get<RtmpResponse>(published);
    std::printf("nginx refusal: closedByServer=%d status=%s\n", response.closedByServer,
                describe(response.status).c_str());
    // Two forms of refusal are accepted: the server closed the connection, or it sent a status of
    // level error. Neither one is an RtmpError, which is why errorOf is expected to be empty.
    EXPECT_TRUE(response.closedByServer || (response.status && response.status->level == "error"));
    EXPECT_FALSE(stream.isPublishing());
    // The close event may come after publish has completed, so it is waited for before isConnected
    // is read.
    EXPECT_TRUE(waitFor([&] { return connectionEvents.contains("NetConnection.Connect.Closed"); }, 3s));
    EXPECT_FALSE(connection.isConnected());
    EXPECT_FALSE(std::filesystem::exists(RtmpPeers::value("RECORD_DIR") + "/" + wrongKey + ".flv"));

    // The same objects connect and publish again with the right key.
    auto again = connectTo(connection, nginxUrl());
    ASSERT_FALSE(errorOf(again)) << errorOf(again)->message;
    auto retried = publishOn(stream, key());
    ASSERT_FALSE(errorOf(retried)) << errorOf(retried)->message;
    EXPECT_EQ(std::get<RtmpResponse>(retried).status->code, "NetStream.Publish.Start");
    closeAll(stream, connection);
    expectNoKeyInLogs(wrongKey);
    expectNoKeyInLogs(key());
}

// RTMPS through nginx's TLS proxy: with the test CA trusted the publish
// works; without it the certificate is rejected before anything is sent.
TEST_F(RtmpServers, NginxOverTlsVerifiesTheCertificate)
{
    {
        RtmpConnection untrusting;
        auto refused = connectTo(untrusting, nginxTlsUrl());
        ASSERT_TRUE(errorOf(refused));
        std::printf("without the test CA: %s\n", errorOf(refused)->message.c_str());
        EXPECT_EQ(errorOf(refused)->kind, RtmpErrorKind::tlsFailure);
        EXPECT_NE(errorOf(refused)->message.find("certificate"), std::string::npos) << errorOf(refused)->message;
        EXPECT_FALSE(untrusting.isConnected());
    }
    // A certificate is matched differently against a host name and against an IP address, so both
    // forms are tried, each with a connection and stream of its own.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        RtmpConnectionSettings settings;
        settings.extraCaFile = RtmpPeers::value("CA_FILE");
        RtmpConnection connection(settings);
        RtmpStream stream(connection);
        auto connected = connectTo(connection, nginxTlsUrl(host));
        ASSERT_FALSE(errorOf(connected)) << host << ": " << errorOf(connected)->message;
        EXPECT_EQ(std::get<RtmpResponse>(connected).status->code, "NetConnection.Connect.Success");
        const auto& media = pattern(2);
        configure(stream, media);
        auto published = publishOn(stream, key());
        ASSERT_FALSE(errorOf(published)) << errorOf(published)->message;
        EXPECT_EQ(std::get<RtmpResponse>(published).status->code, "NetStream.Publish.Start");
        EXPECT_FALSE(sendMetadata(stream));
        EXPECT_EQ(test::publishPattern(stream, media, false), static_cast<int>(media.packets.size()));
        closeAll(stream, connection);
    }
    // Both rounds publish under the same key and so share one recording path, which is checked
    // once after the loop. A 2 s pattern has about 60 frames, and the limit of 58 leaves room for
    // two missing.
    const std::string recording = RtmpPeers::value("RECORD_DIR") + "/" + key() + ".flv";
    std::optional<Probe> info;
    ASSERT_TRUE(waitFor(
        [&] {
            info = probe(recording);
            return info && info->stream("video") && frames(*info->stream("video")) >= 58;
        },
        5s));
    EXPECT_EQ(info->stream("video")->value("codec_name", ""), "h264");
    ASSERT_TRUE(info->stream("audio"));
    EXPECT_EQ(info->stream("audio")->value("codec_name", ""), "aac");
    expectNoKeyInLogs(key());
}

// FFmpeg as an independent server: it answers releaseStream, sends
// onFCPublish and onBWDone and uses chunk size 128. Its FLV reader takes the
// data rates of onMetaData as the streams' bit rates (kbit/s × 1024), and
// its writer keeps them: that shows the metadata arrived.
TEST_F(RtmpServers, FfmpegListenerReceivesThePublish)
{
    const auto& media = pattern(2);
    RtmpConnection connection;
    RtmpStream stream(connection);
    // Takes the listener that the suite's start left waiting. FFmpeg exits after this one publish,
    // so a test that needs it afterwards calls restartFfmpeg first.
    auto connected = connectTo(connection, "rtmp://127.0.0.1:" + RtmpPeers::value("FFMPEG_PORT") + "/live2");
    ASSERT_FALSE(errorOf(connected)) << errorOf(connected)->message;
    std::printf("ffmpeg connect status: %s\n", describe(std::get<RtmpResponse>(connected).status).c_str());
    EXPECT_EQ(std::get<RtmpResponse>(connected).status->code, "NetConnection.Connect.Success");
    configure(stream, media);
    auto published = publishOn(stream, "any");
    ASSERT_FALSE(errorOf(published)) << errorOf(published)->message;
    std::printf("ffmpeg publish status: %s\n", describe(std::get<RtmpResponse>(published).status).c_str());
    EXPECT_EQ(std::get<RtmpResponse>(published).status->code, "NetStream.Publish.Start");
    EXPECT_FALSE(sendMetadata(stream));
    EXPECT_EQ(test::publishPattern(stream, media, false), static_cast<int>(media.packets.size()));
    closeAll(stream, connection);

    const int pid = RtmpPeers::ffmpegPid();
    // Signal 0 sends nothing and only asks whether the process exists, so a non-zero result means
    // FFmpeg has exited and is done with its output file. The pid test comes first because kill on
    // 0 addresses the caller's own process group and would succeed until the timeout.
    ASSERT_TRUE(waitFor([&] { return pid <= 0 || kill(pid, 0) != 0; }, 10s)) << "ffmpeg did not finish";
    auto info = probe(RtmpPeers::value("FFMPEG_OUT"));
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->stream("video") && info->stream("audio")) << info->streams.dump();
    EXPECT_EQ(info->stream("video")->value("codec_name", ""), "h264");
    EXPECT_EQ(info->stream("video")->value("width", 0), 640);
    EXPECT_NEAR(frames(*info->stream("video")), 60, 2);
    EXPECT_EQ(info->stream("audio")->value("codec_name", ""), "aac");
    // 1000 * 1024 = 1024000 and, for the audio, 128 * 1024 = 131072. Measured rates would hardly
    // hit these values, so an exact match points to the metadata.
    EXPECT_EQ(info->stream("video")->value("bit_rate", std::string()), "1024000") << "videodatarate 1000";
    EXPECT_EQ(info->stream("audio")->value("bit_rate", std::string()), "131072") << "audiodatarate 128";
}

// Killing the server mid-publish: a status event and a dead connection
// within seconds, and appends that complete instead of hanging.
TEST_F(RtmpServers, ServerKilledMidPublishIsReportedQuickly)
{
    ASSERT_TRUE(RtmpPeers::restartFfmpeg());
    const auto& media = pattern(10);
    RtmpConnection connection;
    RtmpStream stream(connection);
    StatusLog connectionEvents;
    connection.addStatusObserver(connectionEvents.observer());
    auto connected = connectTo(connection, "rtmp://127.0.0.1:" + RtmpPeers::value("FFMPEG_PORT") + "/live2");
    ASSERT_FALSE(errorOf(connected)) << errorOf(connected)->message;
    configure(stream, media);
    auto published = publishOn(stream, "any");
    ASSERT_FALSE(errorOf(published)) << errorOf(published)->message;

    // The kill comes while packets are still being sent, 1.5 s into at most 4 s. The pid is read
    // at that moment, and the guard keeps a 0 from sending SIGKILL to the test's own process
    // group.
    std::thread killer([] {
        std::this_thread::sleep_for(1500ms);
        const int pid = RtmpPeers::ffmpegPid();
        if (pid > 0)
            kill(pid, SIGKILL);
    });
    const auto started = std::chrono::steady_clock::now();
    // Real-time pacing matters: sent at full speed, the 10 s pattern could be written before the
    // server dies, and no append would meet the broken connection.
    const int appended = test::publishPattern(stream, media, true, 4s);
    killer.join();
    EXPECT_GT(appended, 0);
    // stopAfter is checked only between packets, and one append may be waited for up to 15 s. An
    // append that hangs would therefore break the 6 s limit, while 4 s of sending stays within it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s) << "appends hung after the server died";
    EXPECT_TRUE(waitFor([&] { return connectionEvents.contains("NetConnection.Connect.Closed"); }, 3s));
    EXPECT_FALSE(connection.isConnected());
    EXPECT_FALSE(stream.isPublishing());
    closeAll(stream, connection);
}

// A frozen server (SIGSTOP) stops reading: once the socket buffers are full
// every write would block. The write bound ends the connection instead.
TEST_F(RtmpServers, FrozenServerEndsTheConnectionByTheWriteBound)
{
    ASSERT_TRUE(RtmpPeers::restartFfmpeg());
    const auto& media = pattern(10);
    RtmpConnectionSettings settings;
    settings.ioTimeoutSeconds = 1;
    RtmpConnection connection(settings);
    RtmpStream stream(connection);
    StatusLog connectionEvents;
    connection.addStatusObserver(connectionEvents.observer());
    auto connected = connectTo(connection, "rtmp://127.0.0.1:" + RtmpPeers::value("FFMPEG_PORT") + "/live2");
    ASSERT_FALSE(errorOf(connected)) << errorOf(connected)->message;
    configure(stream, media);
    auto published = publishOn(stream, "any");
    ASSERT_FALSE(errorOf(published)) << errorOf(published)->message;

    const int pid = RtmpPeers::ffmpegPid();
    // An ASSERT, because SIGSTOP to pid 0 would freeze the test's own process group.
    ASSERT_GT(pid, 0);
    kill(pid, SIGSTOP);
    const auto started = std::chrono::steady_clock::now();
    // Far more than loopback socket buffers hold.
    for (int round = 0; round < 40 && stream.isPublishing(); ++round)
        test::publishPattern(stream, media, false);
    // The outcome is stored before SIGKILL, since killing the server closes its socket and would
    // end the connection for another reason. SIGKILL also works on a stopped process, so no frozen
    // FFmpeg is left behind.
    const bool ended = waitFor([&] { return connectionEvents.contains("NetConnection.Connect.Closed"); }, 5s);
    kill(pid, SIGKILL);
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(connection.isConnected());
    closeAll(stream, connection);
}

// Failures that need no RTMP server at all.
TEST(RtmpFailures, TypedErrorsForUnreachableServers)
{
    // A port nobody listens on.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one and getsockname tells which. The
    // socket never listens, and after close a connect to that port is refused.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int closedPort = ntohs(address.sin_port);
    close(probe);

    struct Case {
        std::string url;
        RtmpErrorKind kind;
    };
    // Each case has to fail for its own cause: no listener on the port, a name under .invalid,
    // which is reserved never to resolve, and a scheme that is not RTMP.
    const Case cases[] = {
        {"rtmp://127.0.0.1:" + std::to_string(closedPort) + "/live2", RtmpErrorKind::connectionRefused},
        {"rtmp://no-such-host.invalid/live2", RtmpErrorKind::dnsFailure},
        {"http://127.0.0.1/live2", RtmpErrorKind::invalidUrl},
    };
    for (const auto& c : cases) {
        RtmpConnectionSettings settings;
        // Shorter than the 10 s that connectTo waits, so the client's own error arrives before the
        // helper's timedOut can take its place.
        settings.ioTimeoutSeconds = 5;
        RtmpConnection connection(settings);
        auto result = connectTo(connection, c.url, 10s);
        ASSERT_TRUE(errorOf(result)) << c.url;
        EXPECT_EQ(errorOf(result)->kind, c.kind) << c.url << ": " << errorOf(result)->message;
        EXPECT_FALSE(errorOf(result)->message.empty());
    }
}

// A server that accepts TCP and never answers: the caller's own timeout
// ends the attempt (close() completes connect at once), and the client's
// I/O bound ends it by itself with a "timed out" error.
TEST(RtmpFailures, SilentServerIsBounded)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0); // the kernel accepts; nobody ever reads or writes
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live2";

    {
        RtmpConnection connection; // default bounds (10 s) are longer than the caller waits
        // Calls connect directly, because connectTo would block until an answer came, and here the
        // attempt must still be open when close is called.
        Completion<RtmpResult<RtmpResponse>> done;
        connection.connect(url, done.callback());
        // A wait that times out does not use up the future, so the same Completion can be waited
        // for again after close.
        EXPECT_FALSE(done.wait(500ms)) << "a silent server cannot have answered";
        const auto cancelled = std::chrono::steady_clock::now();
        connection.close();
        auto result = done.wait(2s);
        ASSERT_TRUE(result) << "close() must complete the pending connect";
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
        ASSERT_TRUE(errorOf(*result));
        EXPECT_EQ(errorOf(*result)->kind, RtmpErrorKind::cancelled);
    }
    {
        RtmpConnectionSettings settings;
        settings.ioTimeoutSeconds = 0.5;
        RtmpConnection connection(settings);
        const auto started = std::chrono::steady_clock::now();
        auto result = connectTo(connection, url, 5s);
        ASSERT_TRUE(errorOf(result));
        EXPECT_EQ(errorOf(result)->kind, RtmpErrorKind::timedOut) << errorOf(result)->message;
        // The helper's own timeout has the same kind but the text "no answer to connect", so the
        // message is what shows that the client's 0.5 s bound ended the attempt.
        EXPECT_NE(errorOf(result)->message.find("timed out"), std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    // The listener stays open through both parts: with it closed, the connects would be refused
    // instead of left unanswered.
    close(listener);
}
