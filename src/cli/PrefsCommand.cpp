#include "cli/CommandRegistry.h"
#include "platform/Preferences.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kestrel::cli {
namespace {

struct PrefsOptions {
    std::string key;
    std::string value;
};

void setup(CLI::App& app)
{
    auto* prefsCmd = app.add_subcommand("prefs", "Read or change a preference");
    prefsCmd->require_subcommand(1);
    auto options = std::make_shared<PrefsOptions>();

    auto* get = prefsCmd->add_subcommand("get", "Print a preference's value (stored, else its default)");
    get->add_option("key", options->key, "Preference key, e.g. autoSaveToPhotos")->required();
    get->callback([options] {
        auto& prefs = Preferences::standard();
        const auto value = prefs.value(QString::fromStdString(options->key));
        if (!value.isValid()) {
            std::cerr << "kestrel-cli: preference \"" << options->key << "\" is not set\n";
            setExitCode(1);
            return;
        }
        std::cout << value.toString().toStdString() << "\n";
    });

    auto* set = prefsCmd->add_subcommand("set", "Store a preference (true/false are stored as Booleans)");
    set->add_option("key", options->key, "Preference key")->required();
    set->add_option("value", options->value, "New value")->required();
    set->callback([options] {
        auto& prefs = Preferences::standard();
        const auto key = QString::fromStdString(options->key);
        if (options->value == "true" || options->value == "false")
            prefs.setBool(key, options->value == "true");
        else
            prefs.setString(key, QString::fromStdString(options->value));
        std::cout << options->key << " = " << options->value << "\n";
    });

    auto* path = prefsCmd->add_subcommand("path", "Print where preferences are stored");
    path->callback([] { std::cout << Preferences::standard().filePath().toStdString() << "\n"; });
}

const Registration registration{{"prefs", setup}};

} // namespace
} // namespace kestrel::cli
