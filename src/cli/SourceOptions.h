#pragma once

#include "core/capture/Geometry.h"
#include "platform/camera/SourceFactory.h"

#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace kestrel::cli {

// The sources of a capture command: --back, --front and --mic, each one of
// auto, synthetic, none, gst:<camera id>, qt:<device id> or file:<path>. Any subcommand adds
// them with addSourceOptions() and builds its devices with buildSources().
struct SourceOptions {
    std::string back = "auto";
    std::string front = "auto";
    std::string microphone = "auto";
    // Synthetic sources run as fast as possible instead of in real time (benchmarks).
    bool syntheticAsFastAsPossible = false;

    // The parsed choice; the texts were checked when the options were parsed.
    SourceFactory::Choice choice() const;
    std::string describe() const; // "--back auto --front auto --mic auto"
};

// Adds the three options to `command`; a wrong value fails parsing with
// usage and a non-zero exit. `options` must outlive parsing.
void addSourceOptions(CLI::App& command, SourceOptions& options);

// The devices the options name; on failure prints "kestrel-cli: <reason>"
// to standard error, sets exit code 1 and returns null.
std::shared_ptr<CaptureDeviceDirectory> buildSources(const SourceOptions& options);

// --frame portrait|landscape on `command`, into `frame` (empty when not
// given: the "frameOrientation" preference decides).
void addFrameOption(CLI::App& command, std::string& frame);
// The frame orientation `--frame` names, else the preference's.
FrameOrientation frameOrientation(const std::string& frame);

} // namespace kestrel::cli
