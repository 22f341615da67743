// Recording benchmark: synthetic cameras and microphone through the camera
// engine into the movie writer, as `kestrel-cli record` runs it.
//
//   bench_recording [SECONDS=60] [realtime|fast]
//
// realtime: cameras paced at 30 fps, the way a user records; reports frames
// offered, written and dropped, CPU time per recorded frame and peak memory.
// fast: cameras as fast as they can go; the writer drops what the encoder
// cannot take, so "written per second" is the offline maximum.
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
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const bool fast = argc > 2 && std::strcmp(argv[2], "fast") == 0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_recording [SECONDS=60] [realtime|fast]\n");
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
    CameraEngine engine(coordinator, {390, 844});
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
    spinUntil([] { return false; }, static_cast<int>(seconds * 1000));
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

    std::printf("recording %s, %.0f s (1080x1920, H.264 High 5 Mbit/s x264 veryfast, AAC 48 kHz mono)\n",
                fast ? "as fast as possible" : "in real time at 30 fps", seconds);
    std::printf("  frames offered     %ld\n", offered);
    std::printf("  frames written     %ld (%ld in the movie)\n", stats.framesAppended, inMovie);
    std::printf("  frames dropped     %ld\n", stats.framesDropped);
    std::printf("  written per second %.1f\n", stats.framesAppended / wall);
    std::printf("  CPU                %.2f s = %.1f ms per written frame, %.2f cores\n", cpu,
                1000 * cpu / std::max<long>(1, stats.framesAppended), cpu / wall);
    std::printf("  peak memory        %ld MB\n", peakMegabytes());
    QFile::remove(delegate->composed);
    return 0;
}
