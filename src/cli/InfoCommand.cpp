/*
 * Prints a plain-text snapshot of the installation on stdout: version, the folders in use and the
 * state of a fixed set of Boolean preferences. The namespace-scope Registration pairs the name
 * with setup, which adds the subcommand, and the callback does its reading only when "info" is the
 * command chosen.
 */
#include "cli/CommandRegistry.h"
#include "platform/AppPaths.h"
#include "platform/Preferences.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kestrel::cli::info_command {
namespace {

void setup(CLI::App& app)
{
    auto* info = app.add_subcommand("info", "Print version, folders and preferences");
    info->callback([] {
        auto& prefs = Preferences::standard();
        std::cout << "Kestrel " << KESTREL_VERSION << " (" << KESTREL_APP_ID << ")\n"
                  << "settings:  " << prefs.filePath().toStdString() << "\n"
                  << "data:      " << paths::dataDirectory().toStdString() << "\n"
                  << "temporary: " << paths::temporaryDirectory().toStdString() << "\n"
                  << "preferences:\n";
        // Only Boolean keys belong here, because boolValue reads each one. The same six are the
        // Booleans that `prefs set` accepts.
        for (const char* key : {prefs::didOnboard, prefs::autoSaveToPhotos, prefs::noiseCancellationEnabled,
                                prefs::mirrorFrontCamera, prefs::cameraSoundEnabled, prefs::hapticsEnabled}) {
            std::cout << "  " << key << " = " << (prefs.boolValue(key) ? "true" : "false") << "\n";
        }
    });
}

const Registration registration{{"info", setup}};

} // namespace
} // namespace kestrel::cli::info_command
