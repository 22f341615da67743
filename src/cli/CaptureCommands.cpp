// `record` and `photo`: the camera screen's capture work without a window.
//
// Both build the capture session from --back/--front/--mic, run the camera
// engine until both cameras deliver, capture, and file the result in the
// history exactly as the camera store does (CaptureFiler). They print the
// history entry's folder and its files on stdout; progress goes to stderr.

#include "cli/CaptureRig.h"
#include "cli/CommandRegistry.h"
#include "cli/EventLoop.h"
#include "cli/SourceOptions.h"
#include "core/audio/AudioSessionController.h"
#include "core/capture/CameraEngine.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "core/services/CaptureFiler.h"
#include "core/services/HistoryStore.h"
#include "platform/Preferences.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <iostream>

namespace kestrel::cli {
namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int)
{
    interrupted = true;
    std::signal(SIGINT, SIG_DFL); // a second Ctrl-C ends the process at once
}

void record(const CaptureOptions& options)
{
    if (!(options.seconds > 0)) {
        fail("--seconds must be positive", 2);
        return;
    }
    Rig rig;
    if (!rig.start(options))
        return;
    AudioSessionController audio;
    try {
        audio.activateForRecording(options.noiseCancellation
                                   || Preferences::standard().boolValue(prefs::noiseCancellationEnabled));
    } catch (const AudioSessionError& e) {
        std::cerr << "audio session: " << e.what() << " (recording without it)\n";
    }
    try {
        rig.engine->startRecording();
    } catch (const WriterError& e) {
        fail(std::string("could not start recording: ") + e.what());
        return;
    }
    interrupted = false;
    auto previous = std::signal(SIGINT, onInterrupt);
    std::cerr << "recording " << options.seconds << " s (Ctrl-C stops early)…\n";
    spinUntil([] { return interrupted.load(); }, static_cast<int>(options.seconds * 1000));
    std::signal(SIGINT, previous);

    const bool expectComposed = rig.engine->writer().hasStarted();
    const bool expectBack = rig.coordinator->isBackMovieAttached();
    const bool expectFront = rig.coordinator->isFrontMovieAttached();
    const auto stats = rig.engine->writer().stats();
    rig.engine->stopRecording();
    auto& c = *rig.collector;
    const bool finished = spinUntil([&] {
        return (!expectComposed || !c.composed.isEmpty()) && (!expectBack || !c.back.isEmpty())
            && (!expectFront || !c.front.isEmpty());
    }, 60000);
    audio.deactivate();
    if (!finished)
        std::cerr << "kestrel-cli: not every movie finished in time\n";
    std::cerr << "frames: " << stats.framesAppended << " written, " << stats.framesDropped << " dropped\n";
    if (c.composed.isEmpty() && c.back.isEmpty() && c.front.isEmpty()) {
        fail("nothing was recorded");
        return;
    }
    CaptureFiler filer(HistoryStore::shared(), MediaSaveService::shared());
    const auto filed = await(filer.fileMovies({c.composed, c.back, c.front},
                                              wantsAutoSave(options) ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off));
    printFiled(filed);
}

void photo(const CaptureOptions& options)
{
    Rig rig;
    if (!rig.start(options))
        return;
    PhotoTriple shot;
    try {
        shot = rig.engine->capturePhoto();
    } catch (const PhotoCaptureError& e) {
        if (e.kind == PhotoCaptureError::Kind::framesUnavailable)
            fail("a photo needs pictures from both cameras; this session has only the back camera");
        else
            fail("the photo could not be rendered");
        return;
    }
    CaptureFiler filer(HistoryStore::shared(), MediaSaveService::shared());
    const auto filed = await(filer.filePhoto(shot.composed, shot.full, shot.pip,
                                             wantsAutoSave(options) ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off));
    printFiled(filed);
}

void setupRecord(CLI::App& app)
{
    auto options = std::make_shared<CaptureOptions>();
    auto* command = app.add_subcommand("record", "Record the composed picture and the microphone into an MP4, filed in the history");
    command->add_option("--seconds", options->seconds, "How long to record (Ctrl-C stops early)")->capture_default_str();
    command->add_flag("--noise-cancellation", options->noiseCancellation, "Record with the noise suppressor");
    addCaptureOptions(*command, *options);
    command->callback([options] { record(*options); });
}

void setupPhoto(CLI::App& app)
{
    auto options = std::make_shared<CaptureOptions>();
    auto* command = app.add_subcommand("photo", "Take a photo: the main, the other and the composed picture, filed in the history");
    addCaptureOptions(*command, *options);
    command->callback([options] { photo(*options); });
}

const Registration recordRegistration{{"record", setupRecord}};
const Registration photoRegistration{{"photo", setupPhoto}};

} // namespace
} // namespace kestrel::cli
