// `live`: the camera screen's live stream without a window.
//
// Builds the capture session like `record`, hands the composed picture and
// the microphone to the live streamer and publishes to an RTMP(S) ingest.
// The stream key comes from the desktop keyring (`kestrel-cli key set`), or
// from standard input with --key-stdin; never from the command line.
// State changes and a once-per-second line go to stdout; a failure ends the
// command with the streamer's message on stderr and exit code 1. The counts
// printed are what reached the socket, what is queued, and what was dropped
// and where: in the streamer's queues (the encoder or the network fell
// behind), by the client before the socket (the network), or at stop. A
// stream that carried no audio, or no video, is a failure too.

#include "cli/CaptureRig.h"
#include "cli/StopSignals.h"
#include "core/audio/AudioSessionController.h"
#include "core/services/LanguageManager.h"
#include "core/streaming/LiveEngineSink.h"
#include "core/streaming/LivePlatformStore.h"
#include "core/streaming/LiveStreamer.h"
#include "core/streaming/RtmpPublishingClient.h"
#include "core/streaming/rtmp/RtmpUrl.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <cstdio>
#include <future>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace kestrel::cli::live_command {
namespace {

struct LiveOptions {
    CaptureOptions capture;
    std::string url;
    bool keyFromStdin = false;
    std::string caFile;
    std::int64_t bitrate = 6800000;
    bool alsoRecord = false;
    bool constantBitRate = false;
};

std::optional<std::string> readKeyLine()
{
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::cerr << "Stream key: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string key;
    const bool ok = static_cast<bool>(std::getline(std::cin, key));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    if (!ok || key.empty())
        return std::nullopt;
    return key;
}

std::optional<std::string> streamKey(const LiveOptions& options)
{
    if (options.keyFromStdin) {
        auto key = readKeyLine();
        if (!key)
            fail("--key-stdin: no stream key on standard input");
        return key;
    }
    LivePlatformStore store;
    if (auto key = store.loadYouTubeKey(); key && !key->trimmed().isEmpty())
        return key->toStdString();
    fail("no stream key in the keyring: store one with `kestrel-cli key set`, or pass --key-stdin");
    return std::nullopt;
}

// Runs `work` on a thread of its own while the main thread keeps serving
// events (the streamer reports on the main thread).
void runOffMain(const std::function<void()>& work)
{
    auto done = std::async(std::launch::async, work);
    spinUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    done.get();
}

std::string mmss(double seconds)
{
    const int s = static_cast<int>(seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", s / 60, s % 60);
    return text;
}

void live(const LiveOptions& options)
{
    std::string urlProblem;
    const auto url = rtmp::RtmpUrl::parse(options.url, &urlProblem);
    if (!url) {
        fail("--url: " + urlProblem, 2);
        return;
    }
    if (!checkSeconds(options.capture.seconds))
        return;
    if (options.alsoRecord && !checkRoomForAMinute())
        return;
    if (options.bitrate < 100000 || options.bitrate > 50000000) {
        fail("--bitrate must be between 100000 and 50000000 bit/s", 2);
        return;
    }
    const auto key = streamKey(options);
    if (!key)
        return;

    Rig rig;
    if (!rig.start(options.capture))
        return;
    AudioSessionController audio;
    try {
        audio.activateForRecording(options.capture.noiseCancellation
                                   || Preferences::standard().boolValue(prefs::noiseCancellationEnabled));
    } catch (const AudioSessionError& e) {
        std::cerr << "audio session: " << e.what() << " (streaming without it)\n";
    }

    rtmp::RtmpConnectionSettings settings;
    settings.extraCaFile = options.caFile;
    auto client = makeRtmpPublishingClient(settings);
    LiveStreamerOptions streamerOptions;
    streamerOptions.constantBitRate = options.constantBitRate;
    streamerOptions.localized = [](const std::string& textKey, const std::vector<std::string>& arguments) {
        QVariantList values;
        for (const auto& a : arguments)
            values << QString::fromStdString(a);
        return LanguageManager::shared().localized(QString::fromStdString(textKey), values).toStdString();
    };
    auto streamer = LiveStreamer::create(client.connection, client.stream, streamerOptions);
    std::optional<LiveStreamerError> failure;
    streamer->setOnError([&failure](const LiveStreamerError& error) {
        // One write, so a log line from another thread cannot tear it.
        std::cerr << ("live: " + error.localizedDescription() + "\n") << std::flush;
        if (!failure)
            failure = error;
    });
    const SizeF frame = rig.engine->frameSize();
    streamer->configure(int(frame.width), int(frame.height), options.bitrate);
    auto sink = std::make_shared<LiveEngineSink>(streamer);
    rig.engine->setLiveSink(sink);

    std::optional<StopSignals> stopSignals(std::in_place);
    std::cout << "going live to " << url->loggable() << " (" << options.capture.seconds << " s, Ctrl-C stops early)"
              << std::endl;

    // The start cycle blocks; the main thread watches and prints.
    auto started = std::async(std::launch::async, [streamer, target = url->tcUrl, key = *key] {
        streamer->start(target, key);
    });
    auto printState = [&, last = std::string()]() mutable {
        const std::string name = streamer->state().name();
        if (name != last) {
            std::cout << "state: " << name << std::endl;
            last = name;
        }
    };
    spinUntil([&] {
        printState();
        return stopSignals->stopRequested() || started.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });

    bool recording = false;
    bool expectBack = false, expectFront = false;
    if (streamer->isPublishing() && options.alsoRecord) {
        try {
            rig.engine->startRecording();
            recording = true;
            expectBack = rig.coordinator->isBackMovieAttached();
            expectFront = rig.coordinator->isFrontMovieAttached();
        } catch (const WriterError& e) {
            std::cerr << "kestrel-cli: could not start the local recording: " << e.what() << "\n";
        }
    }

    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    double nextLine = 1.0;
    std::int64_t lastFrames = 0;
    spinUntil([&] {
        printState();
        if (elapsed() >= nextLine) {
            const auto s = streamer->snapshot();
            if (s.state.is(StreamingState::Case::publishing)) {
                // sent: written to the socket; dropped: by the streamer's
                // queues (behind) or by the client before the socket (network).
                std::cout << "live " << mmss(elapsed()) << " sent=" << s.videoSent << "v/" << s.audioSent << "a (+"
                          << s.videoSent - lastFrames << "v) queued=" << s.videoQueued << "v/" << s.audioQueued
                          << "a dropped=" << s.droppedVideoCount + s.networkDroppedVideoCount << "v/"
                          << s.droppedAudioCount + s.networkDroppedAudioCount << "a (behind "
                          << s.droppedVideoCount << "v/" << s.droppedAudioCount << "a, network "
                          << s.networkDroppedVideoCount << "v/" << s.networkDroppedAudioCount << "a)" << std::endl;
                lastFrames = s.videoSent;
            }
            nextLine += 1.0;
        }
        return stopSignals->stopRequested() || !streamer->isPublishing() || elapsed() >= options.capture.seconds;
    }, static_cast<int>(options.capture.seconds * 1000) + 2000);
    if (const int number = stopSignals->signalNumber())
        std::cerr << "stopping: " << strsignal(number) << "\n";
    // A stop asked for while connecting cancels the start cycle (its pending
    // connect or publish and any retry) instead of waiting it out.
    if (started.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        runOffMain([&] { streamer->stop(); });
    started.wait();

    const bool endedByFailure = streamer->state().is(StreamingState::Case::failed);
    const bool published = endedByFailure || streamer->isPublishing();
    if (recording)
        rig.engine->stopRecording();
    // The stop sends what is still queued (up to about a second) first.
    runOffMain([&] { streamer->stop(); });
    printState();
    rig.engine->setLiveSink({});
    audio.deactivate();
    const auto last = streamer->lastSession();
    char totals[512];
    std::snprintf(totals, sizeof totals, "sent %lld video frames, %lld audio frames (%.2f s of audio); dropped %lld video (behind %lld, network "
                "%lld, at stop %lld), %lld audio (behind %lld, network %lld, at stop %lld)\n",
                static_cast<long long>(last.videoSent), static_cast<long long>(last.audioSent), last.audioSecondsSent,
                static_cast<long long>(last.droppedVideoCount + last.networkDroppedVideoCount + last.discardedAtStopVideo),
                static_cast<long long>(last.droppedVideoCount), static_cast<long long>(last.networkDroppedVideoCount),
                static_cast<long long>(last.discardedAtStopVideo),
                static_cast<long long>(last.droppedAudioCount + last.networkDroppedAudioCount + last.discardedAtStopAudio),
                static_cast<long long>(last.droppedAudioCount), static_cast<long long>(last.networkDroppedAudioCount),
                static_cast<long long>(last.discardedAtStopAudio));
    std::cout << totals << std::flush;
    const bool noAudio = published && last.audioSent == 0;
    const bool noVideo = published && last.videoSent == 0;

    if (recording) {
        auto& c = *rig.collector;
        const bool finished = spinUntil([&] {
            return !c.composed.isEmpty() && (!expectBack || !c.back.isEmpty()) && (!expectFront || !c.front.isEmpty());
        }, 60000);
        if (finished) {
            CaptureFiler filer(HistoryStore::shared(), MediaSaveService::shared());
            printFiled(await(filer.fileMovies({c.composed, c.back, c.front}, wantsAutoSave(options.capture) ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off)));
        } else {
            std::cerr << "kestrel-cli: the local recording did not finish in time\n";
        }
    }
    if (noAudio && !endedByFailure && !failure)
        std::cerr << "live: no audio reached the server\n";
    if (noVideo && !endedByFailure && !failure) {
        std::cerr << "live: no video reached the server\n";
    }
    if (noAudio || noVideo)
        setExitCode(1);
    if (endedByFailure || failure) {
        // Let a report that is still on its way to the main thread arrive.
        spinUntil([&] { return failure.has_value(); }, 1000);
        if (!failure)
            std::cerr << "live: the stream failed\n";
        setExitCode(1);
    }
    stopSignals.reset();
}

void setupLive(CLI::App& app)
{
    auto options = std::make_shared<LiveOptions>();
    options->capture.seconds = 60;
    auto* command = app.add_subcommand(
        "live", "Stream the composed picture and the microphone to an RTMP(S) ingest (key from the keyring)");
    command->add_option("--url", options->url, "Ingest URL: rtmp[s]://host[:port]/app (without the key)")->required();
    command->add_option("--seconds", options->capture.seconds, "How long to stream (Ctrl-C stops early)")
        ->capture_default_str();
    command->add_flag("--key-stdin", options->keyFromStdin, "Read the stream key from standard input instead of the keyring");
    command->add_option("--ca-file", options->caFile, "PEM file of a CA to trust in addition to the system's")
        ->check(CLI::ExistingFile);
    command->add_option("--bitrate", options->bitrate, "Video bit rate in bit/s")->capture_default_str();
    command->add_flag("--cbr", options->constantBitRate,
                      "Constant bit rate with HRD signalling (the bit rate as target and cap), as some ingest services ask");
    command->add_flag("--record", options->alsoRecord, "Also record the composed picture locally, filed in the history");
    command->add_flag("--noise-cancellation", options->capture.noiseCancellation, "Stream with the noise suppressor");
    addCaptureOptions(*command, options->capture);
    command->callback([options] { live(*options); });
}

const Registration liveRegistration{{"live", setupLive}};

} // namespace
} // namespace kestrel::cli::live_command
