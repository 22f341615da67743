// Live streaming benchmark: synthetic cameras and microphone through the
// camera engine, its live sink and the streamer, over our RTMP client to
// nginx on loopback, while the engine also records locally (two H.264
// encoders at once), as a user going live with recording on.
//
//   bench_live_stream [SECONDS=20] [--no-record] [--no-stall]
//
// Reports frames offered to the streamer, dropped before the network (ring
// buffer and client backlog), frames that reached the socket, the delay from
// a composed frame's hand-off to its bytes leaving the socket (median, 99th
// percentile), CPU in cores, peak memory, and what nginx recorded
// (bench/stream-report.py: audio/video seconds, A/V skew, key-frame gaps).
// Unless --no-stall, a second run streams to a
// server that stops reading (FFmpeg's listener, stopped with SIGSTOP) and
// samples the process's memory every second: the ring buffers and the
// client's backlog bound it. The servers come from scripts/rtmp-peers.
// bench/live-vs-ffmpeg.sh puts FFmpeg's command line beside it.

#include "BenchSupport.h"
#include "core/capture/CameraEngine.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "core/streaming/LiveEngineSink.h"
#include "core/streaming/LiveStreamer.h"
#include "core/streaming/RtmpPublishingClient.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/CaptureDeviceDirectory.h"
#include "platform/camera/SyntheticCamera.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>

using namespace kestrel;
using namespace kestrel::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the second number of statm, the resident size in pages, and scales it by the page size:
// 51200 pages of 4096 bytes give 200 MB. If the file can't be read, the result is 0.
long residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// The servers of scripts/rtmp-peers, in a folder of their own.
struct Peers {
    std::string script;
    std::string dir;
    std::map<std::string, std::string> env;

    // Finds the script relative to the executable, not the working directory:
    // /w/build/bench/bench_live_stream leads to /w/scripts/rtmp-peers. A build folder at another
    // depth needs another path here.
    bool start()
    {
        const auto exe = std::filesystem::canonical("/proc/self/exe");
        script = (exe.parent_path() / "../../scripts/rtmp-peers").lexically_normal().string();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrel-bench-live-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        // Set before the script runs, so that the destructor also stops and removes what a failed
        // start leaves behind. An empty dir tells it there is nothing to undo.
        dir = pattern;
        if (std::system(("'" + script + "' start '" + dir + "' >/dev/null 2>&1").c_str()) != 0)
            return false;
        std::ifstream file(dir + "/peers.env");
        // Splits at the first '=', so a value may itself contain one; lines without '=' are
        // skipped.
        for (std::string line; std::getline(file, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                env[line.substr(0, eq)] = line.substr(eq + 1);
        // A missing port and an empty one look the same here, since operator[] adds an empty
        // string for an unknown key.
        return !env["RTMP_PORT"].empty();
    }
    bool restartFfmpeg() { return std::system(("'" + script + "' restart-ffmpeg '" + dir + "' >/dev/null 2>&1").c_str()) == 0; }
    // Reads the file anew on each call, because restartFfmpeg() can replace the process. Gives 0
    // when there is no readable pid.
    int ffmpegPid()
    {
        std::ifstream file(dir + "/ffmpeg.pid");
        int pid = 0;
        file >> pid;
        return pid;
    }
    ~Peers()
    {
        if (dir.empty())
            return;
        // The pid has to be positive: kill() with 0 would signal the benchmark's own process
        // group.
        if (int pid = ffmpegPid(); pid > 0)
            kill(pid, SIGCONT); // a stopped listener must be able to take its TERM
        // The folder goes last because the stop command is still given its path.
        std::system(("'" + script + "' stop '" + dir + "' >/dev/null 2>&1").c_str());
        std::filesystem::remove_all(dir);
    }
};

// Remembers when each composed frame was handed to the live sink, and when
// its encoded bytes left the socket.
class Timing {
public:
    // The key is the frame's presentation time in milliseconds, the only thing that links a
    // hand-off to its later write. Both ends must therefore derive it from the same timeline.
    void handedOff(std::int64_t ms)
    {
        std::lock_guard lock(mutex_);
        handoff_[ms] = Clock::now();
    }
    void written(std::int64_t ms)
    {
        // Taken before the lock, so waiting for the mutex doesn't count as network delay.
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        // Erasing the entry counts a frame once, even if the same time is reported again. Frames
        // dropped on the way never get here: they stay in handoff_ and add no delay, so the
        // statistics describe delivered frames only.
        if (auto found = handoff_.find(ms); found != handoff_.end()) {
            delays_.push_back(std::chrono::duration<double, std::milli>(now - found->second).count());
            handoff_.erase(found);
        }
    }
    // Returns a sorted copy, as percentile() needs it; its last element is the maximum.
    std::vector<double> delays()
    {
        std::lock_guard lock(mutex_);
        auto sorted = delays_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::int64_t, Clock::time_point> handoff_;
    std::vector<double> delays_;
};

// Stands between the engine and the real live sink, counting and stamping each composed frame
// before passing it on. Audio goes through untouched.
class TimedSink final : public CameraEngineOutputSink {
public:
    TimedSink(std::shared_ptr<LiveStreamer> streamer, std::shared_ptr<Timing> timing)
        : inner_(std::move(streamer))
        , timing_(std::move(timing))
    {
    }
    void cameraEngineDidCompose(const Composition& composition, MediaTime pts) override
    {
        ++offered;
        // Stamped before forwarding, so the delay includes the inner sink's own work and the entry
        // exists before the frame can reach the socket.
        timing_->handedOff(pts.convertScale(1000).value);
        inner_.cameraEngineDidCompose(composition, pts);
    }
    void cameraEngineDidCaptureAudio(const AudioChunkRef& chunk) override { inner_.cameraEngineDidCaptureAudio(chunk); }
    std::atomic<long> offered{0};

private:
    LiveEngineSink inner_;
    std::shared_ptr<Timing> timing_;
};

// Removes the back and front movies as soon as they are reported. The composed path is kept
// because it doubles as the signal that the recording is finished: streamToNginx() waits for it to
// become non-empty.
class Delegate : public CameraEngineDelegate {
public:
    QString composed;
    void cameraEngineDidFinishComposedMovie(const QString& path) override { composed = path; }
    void cameraEngineDidFinishBackMovie(const QString& path) override { QFile::remove(path); }
    void cameraEngineDidFinishFrontMovie(const QString& path) override { QFile::remove(path); }
};

struct Rig {
    std::shared_ptr<CaptureSessionCoordinator> coordinator;
    std::unique_ptr<CameraEngine> engine;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::unique_ptr<Preferences> prefs;

    bool start()
    {
        SyntheticCamera::Options back(CameraPosition::back), front(CameraPosition::front);
        // The microphone is paced in real time because the run is measured against the wall clock.
        auto devices = std::make_shared<CaptureDeviceDirectory>(
            std::vector<std::shared_ptr<CameraSource>>{std::make_shared<SyntheticCamera>(back),
                                                       std::make_shared<SyntheticCamera>(front)},
            std::vector<std::shared_ptr<MicrophoneSource>>{
                std::make_shared<SyntheticMicrophone>(SyntheticMicrophone::Pacing::realTime)});
        prefs = std::make_unique<Preferences>(QDir::temp().filePath("kestrel-bench-live.ini"));
        coordinator = std::make_shared<CaptureSessionCoordinator>(devices, *prefs);
        engine = std::make_unique<CameraEngine>(coordinator, SizeF{390, 844});
        engine->setDelegate(delegate);
        engine->setPipShape(UIShape::circle);
        engine->startSession();
        // Succeeds only when both cameras have contributed to the composition, so a measurement
        // never begins with half a picture; gives up after 15 s.
        return spinUntil([&] { auto s = engine->compositionState(); return s.gotBack && s.gotFront; }, 15000);
    }
    ~Rig()
    {
        if (engine)
            engine->stopSession();
    }
};

// Ties the two ends of the measurement together: the sink stamps frames as they enter, the
// client's probe reports them as they leave, and both share one Timing.
struct Streaming {
    std::shared_ptr<Timing> timing = std::make_shared<Timing>();
    std::shared_ptr<LiveStreamer> streamer;
    std::shared_ptr<TimedSink> sink;
    std::atomic<long> written{0};

    bool start(Rig& rig, const std::string& url, const std::string& key)
    {
        RtmpPublishingProbes probes;
        // The lambda owns a reference to timing but reaches written through this, so the Streaming
        // object must stay alive while the client can still call the probe.
        probes.videoWritten = [timing = timing, this](std::int64_t ms) {
            ++written;
            timing->written(ms);
        };
        auto client = makeRtmpPublishingClient({}, probes);
        streamer = LiveStreamer::create(client.connection, client.stream);
        streamer->setOnError([](const LiveStreamerError& e) { std::printf("  streamer error: %s\n", e.message.c_str()); });
        streamer->configure(1080, 1920, 6'800'000);
        sink = std::make_shared<TimedSink>(streamer, timing);
        // Attached before the connection is made, so frames composed while connecting are already
        // counted as offered.
        rig.engine->setLiveSink(sink);
        // start() runs on another thread while this one keeps spinning. The 60 s limit covers only
        // the spinning: the future comes from std::async, so its destructor still waits for the
        // call to return.
        auto started = std::async(std::launch::async, [s = streamer, url, key] { s->start(url, key); });
        spinUntil([&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
        // The task passes no result back, so the streamer's state decides whether going live
        // worked.
        return streamer->isPublishing();
    }
    void stop(Rig& rig)
    {
        auto stopped = std::async(std::launch::async, [s = streamer] { s->stop(); });
        spinUntil([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
        // Detached only after the streamer has stopped. The sink object itself lives on in this
        // struct, so its counter stays readable.
        rig.engine->setLiveSink({});
    }
};

// Nearest-rank percentile of an ascending list. With 600 delays, p = 0.99 gives 0.99 * 599 + 0.5 =
// 593.51, so element 593. An empty list returns 0 early, as size() - 1 would wrap around.
double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

int streamToNginx(Peers& peers, double seconds, bool record)
{
    Rig rig;
    if (!rig.start()) {
        std::fprintf(stderr, "cameras did not start\n");
        return 1;
    }
    Streaming live;
    if (!live.start(rig, "rtmp://127.0.0.1:" + peers.env["RTMP_PORT"] + "/live2", peers.env["TEST_KEY"])) {
        std::fprintf(stderr, "could not go live\n");
        return 1;
    }
    if (record)
        rig.engine->startRecording();
    // Baselines leave out what was counted while connecting: 45 before and 645 after a 20 s window
    // give 600 frames, 30 per second.
    const long offeredBefore = live.sink->offered;
    const long writtenBefore = live.written;
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    // The condition never holds, so this spins for the whole measuring time.
    spinUntil([] { return false; }, static_cast<int>(seconds * 1000));
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    // Taken while still streaming, so the figures belong to the window and not to the flush at the
    // stop, which lastSession() reports further down.
    const auto snapshot = live.streamer->snapshot();
    const long offered = live.sink->offered - offeredBefore;
    const long written = live.written - writtenBefore;
    const auto recordStats = rig.engine->writer().stats();
    if (record)
        rig.engine->stopRecording();
    live.stop(rig);
    // The movie is finished asynchronously; its path arrives through the delegate.
    if (record)
        spinUntil([&] { return !rig.delegate->composed.isEmpty(); }, 60000);
    QFile::remove(rig.delegate->composed);

    // Read after the stop and without a baseline, so it also covers frames written before the
    // window and during the flush. Its count can exceed the frames on the socket printed above.
    const auto delays = live.timing->delays();
    std::printf("live to nginx over RTMP, %.0f s, 1080x1920 H.264 Main 6.8 Mbit/s + AAC 44.1 kHz%s\n", seconds,
                record ? ", recording locally at the same time" : "");
    std::printf("  frames composed for the stream  %ld (%.1f per second)\n", offered, offered / wall);
    std::printf("  frames on the socket            %ld (%.1f per second)\n", written, written / wall);
    std::printf("  dropped before the network      %ld video, %ld audio (ring buffers)\n", snapshot.droppedVideoCount,
                snapshot.droppedAudioCount);
    std::printf("  dropped by the client           %ld video, %ld audio (network)\n", snapshot.networkDroppedVideoCount,
                snapshot.networkDroppedAudioCount);
    std::printf("  audio on the socket             %ld AAC frames, %.2f s\n", snapshot.audioSent, snapshot.audioSecondsSent);
    if (record)
        std::printf("  local recording                 %ld written, %ld dropped\n", recordStats.framesAppended,
                    recordStats.framesDropped);
    std::printf("  hand-off to socket              median %.1f ms, 99th percentile %.1f ms, max %.1f ms (%zu frames)\n",
                percentile(delays, 0.5), percentile(delays, 0.99), delays.empty() ? 0.0 : delays.back(), delays.size());
    // CPU seconds per wall second: 30 s of CPU in a 20 s window is 1.5 cores.
    std::printf("  CPU                             %.2f cores\n", cpu / wall);
    std::printf("  peak memory                     %ld MB\n", peakMegabytes());
    const auto last = live.streamer->lastSession();
    std::printf("  after the stop's flush          %ld video, %ld audio frames on the socket; discarded at stop %ld "
                "video, %ld audio\n",
                last.videoSent, last.audioSent, last.discardedAtStopVideo, last.discardedAtStopAudio);
    // What nginx recorded, as a viewer gets it.
    std::fflush(stdout);
    const std::string report = (std::filesystem::path(peers.script).parent_path() / "../bench/stream-report.py")
                                   .lexically_normal()
                                   .string();
    // The recording is named after the stream key. The script shares our stdout, hence the flush
    // before it. A failed report is only mentioned and doesn't fail the run.
    if (std::system(("'" + report + "' '" + peers.dir + "/record/" + peers.env["TEST_KEY"] + ".flv' 'nginx recorded'").c_str()) != 0)
        std::fprintf(stderr, "could not read nginx's recording\n");
    return 0;
}

int streamToStalledServer(Peers& peers)
{
    if (!peers.restartFfmpeg()) {
        std::fprintf(stderr, "could not start FFmpeg's listener\n");
        return 1;
    }
    Rig rig;
    if (!rig.start())
        return 1;
    Streaming live;
    if (!live.start(rig, "rtmp://127.0.0.1:" + peers.env["FFMPEG_PORT"] + "/live2", "bench")) {
        std::fprintf(stderr, "could not go live to FFmpeg\n");
        return 1;
    }
    std::printf("live to a server that stops reading after 3 s (FFmpeg's listener, SIGSTOP)\n");
    std::printf("  second  resident MB  state       queued video  dropped video  on the socket\n");
    for (int second = 1; second <= 30; ++second) {
        // Checked before the second's wait, so rows 1 to 3 show normal streaming and row 4 is the
        // first with the server stopped. A stopped process keeps its connection open but reads
        // nothing, so data backs up instead of the connection closing.
        if (second == 4)
            kill(peers.ffmpegPid(), SIGSTOP);
        spinUntil([] { return false; }, 1000);
        const auto s = live.streamer->snapshot();
        std::printf("  %6d  %11ld  %-10s  %12ld  %13ld  %13ld\n", second, residentMegabytes(), s.state.name(),
                    s.videoQueued, s.droppedVideoCount, live.written.load());
    }
    // Stops while the server is still frozen, so ending the stream can't count on the other side
    // reading.
    live.stop(rig);
    // SIGKILL ends a stopped process at once, whereas SIGTERM would stay pending until it is
    // continued.
    kill(peers.ffmpegPid(), SIGKILL);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true); // keep benchmark files out of the user's folders
    QCoreApplication app(argc, argv);
    double seconds = 20;
    bool record = true;
    bool stall = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-record") == 0)
            record = false;
        else if (std::strcmp(argv[i], "--no-stall") == 0)
            stall = false;
        else if (std::atof(argv[i]) > 0)
            seconds = std::atof(argv[i]);
        else {
            // atof gives 0 for text that isn't a number, so unknown options end here, as do a zero
            // or negative duration.
            std::fprintf(stderr, "usage: bench_live_stream [SECONDS=20] [--no-record] [--no-stall]\n");
            return 2;
        }
    }
    // Outlives both runs; its destructor stops the servers on every return below.
    Peers peers;
    if (!peers.start()) {
        std::fprintf(stderr, "scripts/rtmp-peers could not start the servers (nginx with the RTMP module, ffmpeg)\n");
        return 1;
    }
    // A failed first run ends the program with its code, and the stalled-server run is skipped.
    if (int rc = streamToNginx(peers, seconds, record))
        return rc;
    return stall ? streamToStalledServer(peers) : 0;
}
