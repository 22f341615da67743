// kestrel-cli rtmp-probe: connect to an RTMP(S) ingest, print every status
// event and the negotiated parameters, and optionally publish a generated
// test pattern and tone. The stream key is read from standard input only.

#include "cli/CommandRegistry.h"
#include "core/streaming/TestPatternEncoder.h"
#include "core/streaming/rtmp/RtmpConnection.h"
#include "core/streaming/rtmp/RtmpStream.h"
#include "core/streaming/rtmp/RtmpUrl.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kestrel::cli::rtmp_probe_command {
namespace {

using namespace std::chrono_literals;
using namespace kestrel::rtmp;

// A publishSeconds of 0 means connect only: no key is read and nothing is published. The option's
// range starts at 0.5, so 0 comes from the default alone.
struct ProbeOptions {
    std::string url;
    double publishSeconds = 0;
    std::string caFile;
    double timeoutSeconds = 12;
};

// Held by printStatus and by the progress line in run, so that neither cuts into the other.
std::mutex printMutex;

// What a server says back is printed only with the secrets masked: servers
// quote the publish name in their descriptions ("<key> is now published").
struct Secrets {
    std::string key;
    std::string keyInPath;
    std::string mask(std::string text) const { return maskSecrets(std::move(text), {key, keyInPath}); }
};

// A response can arrive without a status, which is why this takes an optional. run counts a
// missing status as a failure for both connect and publish.
std::string describe(const std::optional<rtmp::RtmpStatus>& status, const Secrets& secrets)
{
    if (!status)
        return "(no status)";
    return "code=" + status->code + " level=" + status->level + " description=\"" +
           secrets.mask(status->description) + "\"";
}

void printStatus(const char* source, const rtmp::RtmpStatus& status, const Secrets& secrets)
{
    // The line is masked and assembled before the lock is taken, so the lock covers nothing but
    // the write.
    const std::string line = std::string(source) + " status: " + describe(status, secrets);
    std::lock_guard lock(printMutex);
    std::cout << line << std::endl;
}

// One line from standard input; without echo when it is a terminal.
std::optional<std::string> readKey()
{
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        // The prompt goes to stderr, which keeps stdout to the probe's results when it is piped.
        std::cerr << "Stream key: " << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string key;
    const bool ok = static_cast<bool>(std::getline(std::cin, key));
    if (terminal) {
        // Echo is restored before the empty-input return below, so the terminal is usable again
        // whether or not a key was read.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    // A line piped with CRLF endings still carries its '\r' after getline, and pasted text may
    // trail blanks: "abc \r" becomes "abc". Leading blanks are kept.
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    if (!ok || key.empty())
        return std::nullopt;
    return key;
}

// The value is moved out of the future, so a successful wait can be made once per future. On a
// timeout the future is left as it was, and a late answer simply goes unread.
template <typename T>
std::optional<T> waitFor(std::future<T>& future, double seconds)
{
    if (future.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// Connects, optionally publishes, then closes, and returns the process exit code: 0 for success, 1
// when the connection, the encoding or the publishing fails, 2 when the key is missing.
int run(const ProbeOptions& options)
{
    std::optional<std::string> key;
    // The key is asked for before connecting, so missing input ends the command without touching
    // the network and the server is not kept waiting while someone types.
    if (options.publishSeconds > 0) {
        key = readKey();
        if (!key) {
            std::cerr << "kestrel-cli: --publish-test needs the stream key on standard input\n";
            return 2;
        }
    }

    // Both status observers share ownership of the secrets. The fields are filled in before the
    // observers are registered, because the observers read them without a lock.
    auto secrets = std::make_shared<Secrets>();
    if (key)
        secrets->key = *key;
    // A URL that does not parse only leaves keyInPath empty here; connect still receives the same
    // text and its outcome is what gets reported.
    if (const auto url = RtmpUrl::parse(options.url))
        secrets->keyInPath = url->keyInPath();

    RtmpConnectionSettings settings;
    settings.extraCaFile = options.caFile;
    RtmpConnection connection(settings);
    // The stream is built on the connection and declared after it, so it is destroyed first.
    RtmpStream stream(connection);
    connection.addStatusObserver([secrets](const rtmp::RtmpStatus& status) { printStatus("connection", status, *secrets); });
    stream.addStatusObserver([secrets](const rtmp::RtmpStatus& status) { printStatus("stream", status, *secrets); });

    // The callback shares ownership of the promise because run returns on a timeout; an answer
    // arriving after that still finds a live promise to set.
    auto connectPromise = std::make_shared<std::promise<RtmpResult<rtmp::RtmpResponse>>>();
    auto connectFuture = connectPromise->get_future();
    connection.connect(options.url,
                       [connectPromise](RtmpResult<rtmp::RtmpResponse> result) { connectPromise->set_value(std::move(result)); });
    auto connected = waitFor(connectFuture, options.timeoutSeconds);
    if (!connected) {
        std::cout << "connect: timed out after " << options.timeoutSeconds << " s\n";
        return 1;
    }
    // An error means the attempt gave no response at all. A response is not yet success: its
    // status code is checked further down.
    if (auto* error = errorOf(*connected)) {
        std::cout << "connect failed (" << errorKindName(error->kind) << "): " << secrets->mask(error->message) << "\n";
        return 1;
    }
    const auto& response = std::get<rtmp::RtmpResponse>(*connected);
    std::cout << "connect: " << describe(response.status, *secrets) << "\n";
    const auto negotiated = connection.negotiated();
    std::cout << "negotiated: outgoing chunk size " << negotiated.outgoingChunkSize << ", incoming chunk size "
              << negotiated.incomingChunkSize << ", window ack size " << negotiated.windowAckSize
              << ", peer bandwidth " << negotiated.peerBandwidth << "\n"
              << "server properties: " << secrets->mask(negotiated.serverProperties) << "\n"
              << "server information: " << secrets->mask(negotiated.serverInformation) << "\n";
    // Checked after the negotiated values are printed, so a refused connect still shows what was
    // agreed up to then.
    if (!response.status || response.status->code != "NetConnection.Connect.Success") {
        connection.close();
        return 1;
    }

    int exitCode = 0;
    if (key) {
        TestPatternSettings pattern;
        pattern.seconds = options.publishSeconds;
        std::cout << "encoding " << options.publishSeconds << " s of test pattern (" << pattern.width << "x"
                  << pattern.height << " H.264, AAC tone)…" << std::endl;
        // The whole pattern is encoded before publishing starts, so encoding time cannot upset the
        // pacing of the packets later.
        auto encoded = encodeTestPattern(pattern);
        if (auto* error = std::get_if<std::string>(&encoded)) {
            std::cerr << "kestrel-cli: " << *error << "\n";
            connection.close();
            return 1;
        }
        const auto& media = std::get<EncodedTestPattern>(encoded);
        // The stream is described with the values the encoder was given, plus the audio
        // configuration it produced. Change these through the pattern, or the description and the
        // media drift apart.
        RtmpVideoSettings video;
        video.width = pattern.width;
        video.height = pattern.height;
        video.bitrateBps = pattern.videoBitrateBps;
        stream.setVideoSettings(video);
        RtmpAudioSettings audio;
        audio.bitrateBps = pattern.audioBitrateBps;
        audio.sampleRate = pattern.sampleRate;
        audio.channels = pattern.channels;
        audio.audioSpecificConfig = media.audioSpecificConfig;
        stream.setAudioSettings(audio);

        auto publishPromise = std::make_shared<std::promise<RtmpResult<rtmp::RtmpResponse>>>();
        auto publishFuture = publishPromise->get_future();
        stream.publish(*key, PublishType::live,
                       [publishPromise](RtmpResult<rtmp::RtmpResponse> result) { publishPromise->set_value(std::move(result)); });
        // The copy in `secrets` lives on for masking the server's answers.
        key->assign(key->size(), '\0');
        // Publishing gets a full timeout of its own: with the default, up to 12 s for connect and
        // another 12 s here.
        auto published = waitFor(publishFuture, options.timeoutSeconds);
        if (!published) {
            std::cout << "publish: timed out after " << options.timeoutSeconds << " s\n";
            exitCode = 1;
        } else if (auto* error = errorOf(*published)) {
            std::cout << "publish failed (" << errorKindName(error->kind) << "): " << secrets->mask(error->message)
                      << "\n";
            exitCode = 1;
        } else {
            const auto& answer = std::get<rtmp::RtmpResponse>(*published);
            if (answer.closedByServer)
                std::cout << "publish: refused (the server closed the connection without a status)\n";
            else
                std::cout << "publish: " << describe(answer.status, *secrets) << "\n";
            // Any code other than the publish start, or no status at all, skips the sending below
            // but still goes through both closes.
            if (!answer.status || answer.status->code != "NetStream.Publish.Start")
                exitCode = 1;
        }
        if (exitCode == 0) {
            // Sent before the first packet so that a receiver can learn the format ahead of the
            // media. The data rates are divided by 1000, so 128000 bit/s is announced as 128.
            stream.sendDataMessage("@setDataFrame",
                                   {"onMetaData", AmfEcmaArray{{
                                                      {"duration", 0},
                                                      {"width", pattern.width},
                                                      {"height", pattern.height},
                                                      {"videocodecid", 7},
                                                      {"videodatarate", static_cast<int>(pattern.videoBitrateBps / 1000)},
                                                      {"audiocodecid", 10},
                                                      {"audiodatarate", static_cast<int>(pattern.audioBitrateBps / 1000)},
                                                      {"audiosamplerate", static_cast<double>(pattern.sampleRate)},
                                                      {"stereo", pattern.channels == 2},
                                                  }}});
            const auto started = std::chrono::steady_clock::now();
            // Subtracted from each packet's time so the first one leaves at once. With a first dts
            // of 0.5 s, a packet at 1.5 s is due 1.0 s after the start.
            const double first = media.packets.empty() ? 0 : media.packets.front().dts.seconds();
            auto nextReport = started + 1s;
            int videoSent = 0;
            for (const auto& packet : media.packets) {
                // Due times are counted from the fixed start, not from the previous packet, so a
                // slow write does not add up to lasting drift; a packet already late is sent
                // immediately. The dts is used because packets are sent in decoding order.
                std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(packet.dts.seconds() - first)));
                if (!connection.isConnected()) {
                    std::cout << "the connection ended while publishing\n";
                    exitCode = 1;
                    break;
                }
                // A promise can be set only once, so each packet gets a new one. Waiting on it
                // keeps a single write outstanding at a time.
                auto written = std::make_shared<std::promise<void>>();
                auto writtenFuture = written->get_future();
                auto done = [written] { written->set_value(); };
                if (packet.isVideo) {
                    stream.appendVideoSample(RtmpVideoSample{packet.data, packet.pts, packet.dts, packet.keyframe}, done);
                    ++videoSent;
                } else {
                    stream.appendAudioBuffer(packet.data, packet.pts, done);
                }
                // One second longer than the connection's own I/O timeout, which gives that
                // timeout room to end the write first.
                if (writtenFuture.wait_for(std::chrono::duration<double>(settings.ioTimeoutSeconds + 1)) !=
                    std::future_status::ready) {
                    std::cout << "a write did not complete in time\n";
                    exitCode = 1;
                    break;
                }
                if (std::chrono::steady_clock::now() >= nextReport) {
                    // Stepping from the previous due time instead of from now keeps the reports on
                    // a one-second grid even when one comes late.
                    nextReport += 1s;
                    std::lock_guard lock(printMutex);
                    std::cout << "published " << videoSent << " video frames, " << stream.currentFramesPerSecond()
                              << " fps, connected=" << (connection.isConnected() ? "true" : "false") << std::endl;
                }
            }
            std::cout << "published " << videoSent << " video frames in total\n";
        }
        // The stream is closed before its connection, also after a failed publish. The wait is
        // capped at 5 s and its outcome ignored, so an unanswered close delays the exit but leaves
        // the exit code alone.
        auto closed = std::make_shared<std::promise<void>>();
        auto closedFuture = closed->get_future();
        stream.close([closed] { closed->set_value(); });
        closedFuture.wait_for(5s);
    }
    auto closed = std::make_shared<std::promise<void>>();
    auto closedFuture = closed->get_future();
    connection.close([closed] { closed->set_value(); });
    closedFuture.wait_for(5s);
    return exitCode;
}

void setup(CLI::App& app)
{
    auto* command = app.add_subcommand(
        "rtmp-probe",
        "Connect to an RTMP(S) ingest and print its status events; with --publish-test, publish a test pattern "
        "(stream key on standard input)");
    // Held by the callback so the parsed options outlive setup.
    auto options = std::make_shared<ProbeOptions>();
    command->add_option("--url", options->url, "rtmp://host[:port]/app or rtmps://host[:port]/app (no stream key)")
        ->required();
    command->add_option("--publish-test", options->publishSeconds, "Publish a test pattern and tone for SECONDS")
        ->check(CLI::Range(0.5, 3600.0));
    command->add_option("--ca-file", options->caFile, "Trust this PEM CA file in addition to the system's")
        ->check(CLI::ExistingFile);
    command->add_option("--timeout", options->timeoutSeconds, "Seconds to wait for connect and publish answers")
        ->check(CLI::Range(0.1, 600.0));
    command->callback([options] { setExitCode(run(*options)); });
}

const Registration registration{{"rtmp-probe", setup}};

} // namespace
} // namespace kestrel::cli::rtmp_probe_command
