/*
 * Takes a capture command from its parsed options to a running session and, at the end, to the
 * printed result. The options are bound to a CaptureOptions, Rig::start opens the devices from it
 * and waits for pictures, and the engine reports finished movies to the Collector, which the
 * command polls. Failures go through fail(), which records an exit code and returns, so the caller
 * has to stop by itself. Paths of filed captures go to stdout and the rest to stderr, which keeps
 * stdout readable for scripts.
 */
#pragma once

// What the capture commands share: their options, and the running capture
// (session, engine, finished movies) built from them.

#include "cli/CommandRegistry.h"
#include "cli/EventLoop.h"
#include "cli/SourceOptions.h"
#include "core/capture/CameraEngine.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "core/services/CaptureFiler.h"
#include "core/services/HistoryStore.h"
#include "platform/AppPaths.h"
#include "platform/Preferences.h"

#include <CLI/CLI.hpp>
#include <QStorageInfo>

#include <iostream>
#include <memory>
#include <string>

namespace kestrel::cli {

// The initial values are the defaults of the command line. layout and shape are plain strings that
// addCaptureOptions restricts to known words; Rig::start relies on that and treats an unknown word
// as pip or portrait.
struct CaptureOptions {
    SourceOptions sources;
    double seconds = 10;
    std::string layout = "pip";
    std::string shape = "portrait";
    std::string frame; // empty: the preference
    bool swap = false;
    bool noiseCancellation = false;
    bool autoSave = false;
};

// An empty path means that the movie has not arrived. composedFailed separates "will not come"
// from "not yet" for the composed movie, so a wait must look at both.
class Collector : public CameraEngineDelegate {
public:
    QString composed, back, front;
    void cameraEngineDidFinishComposedMovie(const QString& path) override { composed = path; }
    void cameraEngineDidFinishBackMovie(const QString& path) override { back = path; }
    void cameraEngineDidFinishFrontMovie(const QString& path) override { front = path; }
    void cameraEngineComposedMovieFailed() override { composedFailed = true; }
    bool composedFailed = false;
};

// Does not end the command. Each call overwrites the exit code, so the last one decides.
inline void fail(const std::string& message, int code = 1)
{
    std::cerr << "kestrel-cli: " << message << "\n";
    setExitCode(code);
}

// --seconds: positive, finite and at most a day, so the milliseconds the
// wait is given always fit.
inline constexpr double maxCaptureSeconds = 24 * 60 * 60;
inline bool checkSeconds(double seconds)
{
    // NaN fails both comparisons and infinity fails the second, so neither needs a test of its
    // own.
    if (seconds > 0 && seconds <= maxCaptureSeconds)
        return true; // also false for NaN
    fail("--seconds must be positive, finite and at most 86400 (24 h)", 2);
    return false;
}

// Refuses to record when the temporary folder cannot hold a minute of video
// (the composed movie at its bit rate with its sound, and room for sidecars).
inline bool checkRoomForAMinute()
{
    // The bit rates add up to 5,128,000 bits per second, or 641,000 bytes; a minute takes
    // 38,460,000 bytes, doubled to 76,920,000 for headroom. The message below shows this as 73 MB.
    constexpr qint64 bytesPerMinute = (5'000'000LL + 128'000LL) / 8 * 60 * 2;
    const QStorageInfo storage(paths::temporaryDirectory());
    // A volume that cannot be queried does not block the recording; only a known shortage does.
    if (!storage.isValid() || storage.bytesAvailable() >= bytesPerMinute)
        return true;
    fail("not enough free space to record: " + std::to_string(storage.bytesAvailable() / (1024 * 1024)) + " MB free in "
         + paths::temporaryDirectory().toStdString() + ", a minute of video needs about "
         + std::to_string(bytesPerMinute / (1024 * 1024)) + " MB");
    return false;
}

// Binds references into `options`, which must therefore outlive the parsing.
inline void addCaptureOptions(CLI::App& command, CaptureOptions& options)
{
    command.add_option("--layout", options.layout, "pip or split")->check(CLI::IsMember({"pip", "split"}));
    command.add_option("--shape", options.shape, "PiP window shape")->check(CLI::IsMember({"circle", "square", "portrait"}));
    command.add_flag("--swap", options.swap, "the front camera is the main picture");
    addFrameOption(command, options.frame);
    command.add_flag("--auto-save", options.autoSave, "also save to the photo library (or the autoSaveToPhotos preference)");
    addSourceOptions(command, options.sources);
}

// The running capture: session, engine and the finished movies' collector.
struct Rig {
    // Shared with the engine, which gets its own pointer in start(). The commands also query it
    // directly for the mode, interruptions and attached movies.
    std::shared_ptr<CaptureSessionCoordinator> coordinator;
    std::unique_ptr<CameraEngine> engine;
    std::shared_ptr<Collector> collector = std::make_shared<Collector>();

    // False means that the command must return at once; the destructor then stops whatever had
    // been started. One camera may be "none", but not both.
    bool start(const CaptureOptions& options)
    {
        const auto choice = options.sources.choice();
        if (choice.back.kind == SourceSpec::Kind::none && choice.front.kind == SourceSpec::Kind::none) {
            fail("--back none --front none: a capture needs a camera", 2);
            return false;
        }
        auto devices = buildSources(options.sources);
        if (!devices)
            return false;
        coordinator = std::make_shared<CaptureSessionCoordinator>(devices, Preferences::standard());
        engine = std::make_unique<CameraEngine>(coordinator, SizeF{390, 844});
        engine->setDelegate(collector);
        // Orientation, layout, shape and swap are all set before startSession(), so the first
        // composed picture already follows the options.
        engine->setFrameOrientation(frameOrientation(options.frame));
        engine->setCameraLayout(options.layout == "split" ? CameraLayout::split : CameraLayout::pip);
        engine->setPipShape(options.shape == "circle" ? UIShape::circle
                            : options.shape == "square" ? UIShape::square : UIShape::portrait);
        engine->setFrontFullScreen(options.swap);
        engine->startSession();
        // Wait for the cameras; with one camera only its pictures come.
        const bool ready = spinUntil([&] {
            // Checked afresh on each pass. With two cameras both must have delivered, so gotBack
            // alone keeps waiting; with a single camera either one is enough, since the other will
            // never come.
            const auto state = engine->compositionState();
            if (engine->isSingleCamera())
                return state.gotBack || state.gotFront;
            return state.gotBack && state.gotFront;
        }, 15000);
        if (!ready) {
            fail("the cameras delivered no picture within 15 s");
            return false;
        }
        const SizeF frame = engine->frameSize();
        std::cerr << "session: " << captureModeName(coordinator->mode()) << ", " << frameOrientationName(engine->frameOrientation())
                  << " frame " << frame.width << "x" << frame.height << "\n";
        return true;
    }

    ~Rig()
    {
        // The engine is null when start() gave up before creating it. Resetting it here ends it
        // before the collector, which, as the last member, would otherwise be destroyed first.
        if (engine) {
            engine->stopSession();
            engine.reset();
        }
    }
};

// The flag can only add to the preference: without --auto-save, a preference that is on still
// saves.
inline bool wantsAutoSave(const CaptureOptions& options)
{
    return options.autoSave || Preferences::standard().boolValue(prefs::autoSaveToPhotos);
}

inline void printFiled(const FiledCapture& filed)
{
    // Without an entry there is no folder to print, so the files are listed on stderr and stdout
    // stays empty.
    if (!filed.entry) {
        fail("the capture could not be filed in the history; its files stay where they are:");
        for (const auto& f : filed.files)
            std::cerr << "  " << f.toStdString() << "\n";
        return;
    }
    std::cout << HistoryStore::shared().folderPath(*filed.entry).toStdString() << "\n";
    for (const auto& f : filed.files)
        std::cout << "  " << f.toStdString() << "\n";
    for (const auto& kept : filed.keptSources)
        std::cerr << "kept (its copy did not check out): " << kept.toStdString() << "\n";
    // Comes last because the capture is already filed by now: its paths are on stdout even though
    // the command exits with 1.
    if (filed.firstSaveFailure)
        fail("saving to the photo library failed: " + filed.firstSaveFailure->localizedDescription().toStdString());
}


} // namespace kestrel::cli
