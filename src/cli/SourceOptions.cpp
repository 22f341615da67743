/*
 * Turns the --back, --front, --mic and --frame texts of a capture command into parsed values and
 * devices. Source texts pass through SourceSpec::parse twice: once as a check while CLI11 parses,
 * and again when choice() needs the specs. buildSources() then lets the stored preferences act on
 * that choice before the factory opens anything, and reports failure through the shared exit code
 * as well as a null result.
 */
#include "cli/SourceOptions.h"

#include "cli/CommandRegistry.h"
#include "platform/Preferences.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kestrel::cli {

namespace {
SourceSpec parsed(const std::string& text)
{
    // The error text can be dropped because sourceValidator() already reported it for typed
    // values; a text that fails here becomes a default SourceSpec.
    std::string ignored;
    return SourceSpec::parse(text, ignored).value_or(SourceSpec{});
}

CLI::Validator sourceValidator()
{
    return CLI::Validator(
        [](std::string& value) {
            std::string error;
            // CLI11 takes an empty string as acceptance and any other text as the message to show.
            return SourceSpec::parse(value, error) ? std::string() : error;
        },
        "SOURCE");
}
} // namespace

SourceFactory::Choice SourceOptions::choice() const
{
    return {parsed(back), parsed(front), parsed(microphone), syntheticAsFastAsPossible};
}

std::string SourceOptions::describe() const
{
    return "--back " + back + " --front " + front + " --mic " + microphone;
}

void addSourceOptions(CLI::App& command, SourceOptions& options)
{
    const char* kinds = "auto, synthetic, none, gst:<device id>, qt:<device id> or file:<path>";
    const std::string cameraKinds = std::string(kinds) + ", or the screen: screen:, screen:window=<X11 id>, screen:portal";
    command.add_option("--back", options.back, "Back camera: " + cameraKinds)->check(sourceValidator())->capture_default_str();
    command.add_option("--front", options.front, "Front camera: " + cameraKinds + " (none: back camera alone)")
        ->check(sourceValidator())
        ->capture_default_str();
    command.add_option("--mic", options.microphone, std::string("Microphone: ") + kinds)->check(sourceValidator())->capture_default_str();
}

std::shared_ptr<CaptureDeviceDirectory> buildSources(const SourceOptions& options)
{
    std::string error;
    // auto is the device chosen in the app's settings, when it is connected.
    auto choice = options.choice();
    // Must run before build(), which works from the adjusted choice. A missing device only warns,
    // so the command goes on.
    for (const auto& missing : SourceFactory::applyRemembered(choice, Preferences::standard()))
        std::cerr << "kestrel-cli: " << missing << " (chosen in the settings) is not connected; using auto\n";
    auto devices = SourceFactory::build(choice, error);
    if (!devices) {
        std::cerr << "kestrel-cli: " << error << "\n";
        setExitCode(1);
    }
    return devices;
}

void addFrameOption(CLI::App& command, std::string& frame)
{
    command.add_option("--frame", frame, "The composed frame: portrait (1080x1920) or landscape (1920x1080); default: the "
                                         "frameOrientation preference")
        ->check(CLI::IsMember({"portrait", "landscape"}));
}

FrameOrientation frameOrientation(const std::string& frame)
{
    std::string name = frame;
    if (name.empty())
        name = Preferences::standard().stringValue(QString::fromLatin1(prefs::frameOrientation)).value_or(QString()).toStdString();
    // Portrait is the fallback for anything but "landscape", including a preference that is unset
    // or holds another text.
    return name == "landscape" ? FrameOrientation::landscape : FrameOrientation::portrait;
}

} // namespace kestrel::cli
