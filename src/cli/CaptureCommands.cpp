// `record` and `photo`: the camera screen's capture work without a window.
//
// Both build the capture session from --back/--front/--mic, run the camera
// engine until the cameras deliver (one camera is enough), capture, and file the result in the
// history exactly as the camera store does (CaptureFiler). They print the
// history entry's folder and its files on stdout; progress goes to stderr.

#include "cli/CaptureRig.h"
#include "cli/CommandRegistry.h"
#include "cli/EventLoop.h"
#include "cli/SourceOptions.h"
#include "cli/StopSignals.h"
#include "core/audio/AudioSessionController.h"
#include "core/capture/CameraEngine.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "core/services/CaptureFiler.h"
#include "core/services/HistoryStore.h"
#include "platform/Preferences.h"
#include "platform/camera/MediaFileReader.h"
#include "platform/media/MovieFinisher.h"

#include <CLI/CLI.hpp>
#include <QFile>

#include <cstring>
#include <iostream>
#include <optional>
#include <utility>

namespace kestrel::cli::capture_command {
namespace {

// Runs in a fixed order: cheap refusals before a device is opened, start, wait, stop, wait for the
// finished movies, check the sound, file. A problem found after recording began does not discard
// the movies that did arrive; it is printed, and those movies are still filed.
void record(const CaptureOptions& options)
{
    if (!checkSeconds(options.seconds))
        return;
    if (!checkRoomForAMinute())
        return;
    Rig rig;
    if (!rig.start(options))
        return;
    // Only AudioSessionError is tolerated here: recording goes on without the session. Noise
    // cancellation is on if either the flag or the preference asks for it, so the command line
    // cannot switch the preference off.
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
    // Held in an optional so that its end can be chosen: it lives until the filed result is
    // printed, past the stop, the wait for the movies and the filing.
    std::optional<StopSignals> stopSignals(std::in_place);
    std::cerr << "recording " << options.seconds << " s (Ctrl-C stops early)…\n";
    // A writer that fails (a full disk) ends the recording at once.
    using Lifecycle = AssetWriterController::LifecycleState;
    // So does a camera or microphone that stops or is unplugged: what was
    // recorded until then is filed.
    bool writerFailed = false;
    bool interrupted = false;
    // Ends at the first of four events: a stop signal, a failed writer, an interruption or the
    // time limit. A writer that is idle without ever having started is not a failure; idle after a
    // start is, since nothing has asked it to stop yet. Both flags are refreshed on each pass and
    // can be true together, so both messages may appear. checkSeconds caps the limit at 86400 s,
    // or 86,400,000 ms, which fits an int.
    spinUntil([&] {
        writerFailed = rig.engine->writer().hasStarted() && rig.engine->writer().lifecycle() == Lifecycle::idle;
        interrupted = rig.coordinator->session().isInterrupted();
        return stopSignals->stopRequested() || writerFailed || interrupted;
    }, static_cast<int>(options.seconds * 1000));
    if (writerFailed)
        std::cerr << "kestrel-cli: the movie writer failed (is the disk full?); stopping now\n";
    if (interrupted)
        std::cerr << "kestrel-cli: the recording was interrupted: a camera or the microphone stopped delivering or was "
                     "unplugged; what was recorded until then is filed\n";
    if (const int number = stopSignals->signalNumber())
        std::cerr << "stopping: " << strsignal(number) << "\n";

    // A named microphone, or the one `auto` opened, must be heard in the movie.
    const auto micKind = options.sources.choice().microphone.kind;
    const bool expectSound = micKind != SourceSpec::Kind::none
        && (micKind != SourceSpec::Kind::automatic || rig.coordinator->audioInput() != nullptr);
    // These three are read while the recording still runs, because they describe what is attached
    // and writing now. They decide which movies the wait below holds out for.
    const bool expectComposed = rig.engine->writer().hasStarted();
    const bool expectBack = rig.coordinator->isBackMovieAttached();
    const bool expectFront = rig.coordinator->isFrontMovieAttached();
    rig.engine->stopRecording();
    auto& c = *rig.collector;
    // The collector's fields fill in while this waits, for up to 60 s. A failed composed movie
    // counts as settled, otherwise its path would stay empty and use up the whole time. The back
    // and front movies have no such failure flag, so only a path settles them.
    const bool finished = spinUntil([&] {
        return (!expectComposed || !c.composed.isEmpty() || c.composedFailed) && (!expectBack || !c.back.isEmpty())
            && (!expectFront || !c.front.isEmpty());
    }, 60000);
    audio.deactivate();
    if (!finished)
        std::cerr << "kestrel-cli: not every movie finished in time\n";
    // What the files hold, read back from them.
    const auto stats = rig.engine->writer().stats();
    if (expectComposed)
        std::cerr << "composed: " << stats.framesAppended << " frames appended, " << stats.framesDropped
                  << " dropped\n";
    // Each movie is probed from disk, so these counts show what the file holds, while the line
    // above shows what the writer was given.
    for (const auto& [label, path] : {std::pair{"composed", c.composed}, {"back", c.back}, {"front", c.front}}) {
        if (path.isEmpty())
            continue;
        const auto probe = movie::probe(QFile::encodeName(path).toStdString());
        std::cerr << label << " movie: " << probe.videoPackets << " frames written, " << probe.durationSeconds
                  << " s\n";
    }
    if (c.composedFailed)
        std::cerr << "kestrel-cli: the composed movie could not be finished; what was written before the failure "
                     "stays in "
                  << paths::temporaryDirectory().toStdString() << " and is filed at the next launch\n";
    // Reached with three empty paths after a failure or a timeout. One path is enough to go on to
    // filing.
    if (c.composed.isEmpty() && c.back.isEmpty() && c.front.isEmpty()) {
        fail("nothing was recorded");
        return;
    }
    // The remaining movies are filed all the same, but a script can tell from the exit code that
    // the capture is incomplete.
    if (c.composedFailed || interrupted)
        setExitCode(1);
    // The movie that carries the sound: the composed one, or the back camera's alone.
    const QString& soundMovie = expectComposed ? c.composed : c.back;
    // Receives the reader's error text; the message below is worded without it.
    std::string noSound;
    // For a composed movie, zero appended audio chunks settles the matter without opening the
    // file. Otherwise the file must open as an audio stream. An empty path is skipped, and fail()
    // only sets the exit code, so the filing below still happens.
    if (expectSound && !soundMovie.isEmpty()
        && ((expectComposed && stats.audioChunksAppended == 0)
            || !MediaFileReader::open(QFile::encodeName(soundMovie).toStdString(), MediaFileReader::Stream::audio, noSound)))
        fail("the microphone gave no sound: the movie has no audio track (" + options.sources.microphone
             + "); it is filed without sound");
    CaptureFiler filer(HistoryStore::shared(), MediaSaveService::shared());
    const auto filed = await(filer.fileMovies({c.composed, c.back, c.front},
                                              wantsAutoSave(options) ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off));
    printFiled(filed);
    stopSignals.reset();
}

// Needs no wait of its own: Rig::start returns true only once the cameras have delivered a
// picture, and the photo is taken from the running engine right after. The collector stays unused,
// since the three pictures come back as a return value.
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
            fail("the cameras delivered no picture to photograph");
        else
            fail("the photo could not be rendered");
        return;
    }
    CaptureFiler filer(HistoryStore::shared(), MediaSaveService::shared());
    const auto filed = await(filer.filePhoto(shot.composed, shot.full, shot.pip,
                                             wantsAutoSave(options) ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off));
    printFiled(filed);
}

// The options are shared because CLI11 keeps references to the bound fields and runs the callback
// during parsing, after this function has returned. The copy of the pointer in the callback keeps
// them alive until then.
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
    auto* command = app.add_subcommand("photo", "Take a photo: the main, the other (with two cameras) and the composed "
                                                "picture, filed in the history");
    addCaptureOptions(*command, *options);
    command->callback([options] { photo(*options); });
}

// Constructing these two at static initialization puts both commands into commands(), so no other
// code has to name them.
const Registration recordRegistration{{"record", setupRecord}};
const Registration photoRegistration{{"photo", setupPhoto}};

} // namespace
} // namespace kestrel::cli::capture_command
