// Recording benchmark: synthetic cameras and microphone through the camera
// engine into the movie writer, as `kestrel-cli record` runs it.
//
//   bench_recording [SECONDS=60] [realtime|fast] [--preset P] [--fixed]
//                   [--threads N] [--sliced]
//
// realtime: cameras paced at 30 fps, the way a user records; reports frames
// offered, written and dropped, CPU time per recorded frame, peak memory and
// the x264 preset the writer chose over time (it steps to faster presets
// while the encoder falls behind).
// fast: cameras as fast as they can go; the writer drops what the encoder
// cannot take, so "written per second" is the offline maximum.
// --preset P   start at x264 preset P (veryfast, superfast, ultrafast)
// --fixed      keep that preset throughout
// --threads N  x264 threads (default: x264's choice for the cores)
// --sliced     sliced threads instead of frame threads
// bench/recording-vs-ffmpeg.sh runs FFmpeg's command line on the same work.

#include "BenchSupport.h"
#include "core/capture/CameraEngine.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "platform/Preferences.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/CaptureDeviceDirectory.h"
#include "platform/camera/SyntheticCamera.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kestrel;
using namespace kestrel::bench;

namespace {

class Delegate : public CameraEngineDelegate {
public:
    QString composed;
    void cameraEngineDidFinishComposedMovie(const QString& path) override { composed = path; }
    void cameraEngineDidFinishBackMovie(const QString&) override {}
    void cameraEngineDidFinishFrontMovie(const QString&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true); // keep benchmark files out of the user's folders
    QCoreApplication app(argc, argv);
    double seconds = 60;
    bool fast = false;
    CameraEngine::Options options;
    auto& writerOptions = options.writer;
    bool usage = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--preset" && i + 1 < argc) {
            const std::string name = argv[++i];
            bool known = false;
            for (int s = 0; s < H264Encoder::speedCount; ++s)
                if (name == H264Encoder::name(static_cast<H264Encoder::Speed>(s))) {
                    writerOptions.speed = static_cast<H264Encoder::Speed>(s);
                    known = true;
                }
            usage |= !known;
        } else if (arg == "--fixed") {
            writerOptions.speedPolicy = AssetWriterController::SpeedPolicy::fixed;
        } else if (arg == "--threads" && i + 1 < argc) {
            writerOptions.encoderThreads = std::atoi(argv[++i]);
        } else if (arg == "--sliced") {
            writerOptions.threading = H264Encoder::Threading::slices;
        } else if (positional == 0 && !arg.empty() && arg[0] != '-') {
            seconds = std::atof(arg.c_str());
            ++positional;
        } else if (positional == 1 && (arg == "fast" || arg == "realtime")) {
            fast = arg == "fast";
            ++positional;
        } else {
            usage = true;
        }
    }
    if (usage || !(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_recording [SECONDS=60] [realtime|fast] [--preset veryfast|superfast|ultrafast] "
                             "[--fixed] [--threads N] [--sliced]\n");
        return 2;
    }

    const auto pacing = fast ? SyntheticCamera::Pacing::asFastAsPossible : SyntheticCamera::Pacing::realTime;
    SyntheticCamera::Options back(CameraPosition::back), front(CameraPosition::front);
    back.pacing = front.pacing = pacing;
    auto devices = std::make_shared<CaptureDeviceDirectory>(
        std::vector<std::shared_ptr<CameraSource>>{std::make_shared<SyntheticCamera>(back), std::make_shared<SyntheticCamera>(front)},
        std::vector<std::shared_ptr<MicrophoneSource>>{std::make_shared<SyntheticMicrophone>(
            fast ? SyntheticMicrophone::Pacing::asFastAsPossible : SyntheticMicrophone::Pacing::realTime)});
    Preferences prefs(QDir::temp().filePath("kestrel-bench-recording.ini"));
    auto coordinator = std::make_shared<CaptureSessionCoordinator>(devices, prefs);
    auto delegate = std::make_shared<Delegate>();
    CameraEngine engine(coordinator, {390, 844}, options);
    engine.setDelegate(delegate);
    engine.setPipShape(UIShape::circle);
    engine.startSession();
    if (!spinUntil([&] { auto s = engine.compositionState(); return s.gotBack && s.gotFront; }, 15000)) {
        std::fprintf(stderr, "cameras did not start\n");
        return 1;
    }

    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    engine.startRecording();
    // The preset the writer asks of x264, sampled every half second: one
    // entry per stretch at the same preset.
    struct Stretch {
        double from;
        H264Encoder::Speed speed;
    };
    std::vector<Stretch> presets{{0, writerOptions.speed}};
    const auto recordingStart = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStart).count();
        if (elapsed >= seconds)
            break;
        spinUntil([] { return false; }, static_cast<int>(std::min(500.0, (seconds - elapsed) * 1000) + 1));
        const auto now = engine.writer().stats().speed;
        if (now != presets.back().speed)
            presets.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStart).count(), now});
    }
    const auto stats = engine.writer().stats();
    const long offered = engine.composedFrameCount();
    engine.stopRecording();
    spinUntil([&] { return !delegate->composed.isEmpty(); }, 120000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    engine.stopSession();

    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                              "stream=nb_read_packets", "-of", "csv=p=0", delegate->composed});
    ffprobe.waitForFinished(60000);
    const long inMovie = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().toLong();

    std::printf("recording %s, %.0f s (1080x1920, H.264 High 5 Mbit/s x264 %s%s, %s threads%s, AAC 48 kHz mono)\n",
                fast ? "as fast as possible" : "in real time at 30 fps", seconds, H264Encoder::name(writerOptions.speed),
                writerOptions.speedPolicy == AssetWriterController::SpeedPolicy::fixed ? " fixed" : " adaptive",
                writerOptions.threading == H264Encoder::Threading::slices ? "sliced" : "frame",
                writerOptions.encoderThreads > 0 ? (", " + std::to_string(writerOptions.encoderThreads)).c_str() : "");
    std::printf("  frames offered     %ld\n", offered);
    std::printf("  frames written     %ld (%ld in the movie)\n", stats.framesAppended, inMovie);
    std::printf("  frames dropped     %ld\n", stats.framesDropped);
    std::printf("  written per second %.1f\n", stats.framesAppended / wall);
    std::printf("  CPU                %.2f s = %.1f ms per written frame, %.2f cores\n", cpu,
                1000 * cpu / std::max<long>(1, stats.framesAppended), cpu / wall);
    std::printf("  peak memory        %ld MB\n", peakMegabytes());
    std::printf("  x264 preset        ");
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const double to = i + 1 < presets.size() ? presets[i + 1].from : seconds;
        std::printf("%s%s %.1f-%.1f s", i ? ", " : "", H264Encoder::name(presets[i].speed), presets[i].from, to);
    }
    std::printf(" (%ld steps down, %ld up)\n", stats.speedStepsDown, stats.speedStepsUp);
    QFile::remove(delegate->composed);
    return 0;
}
