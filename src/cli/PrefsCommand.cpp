/*
 * Reads, changes and locates the stored preferences. A `set` passes its key through kindOf and its
 * value through checkValue before anything is written, and the kind then decides whether a Boolean
 * or a string is stored. `get` skips both checks and asks the preferences directly. Exit code 1
 * means the key has no value, 2 that `set` refused the key or the value.
 */
#include "cli/CommandRegistry.h"
#include "core/services/AppLanguageOption.h"
#include "core/streaming/LivePlatformStore.h"
#include "platform/Preferences.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>

namespace kestrel::cli::prefs_command {
namespace {

// One instance serves both `get` and `set`; `get` binds only the key, so value stays empty there.
struct PrefsOptions {
    std::string key;
    std::string value;
};

// The preferences the app reads, and what each accepts. A key outside this
// table is refused: a typo would otherwise be stored and silently ignored.
enum class PrefKind { boolean, language, livePlatform, text };

// Names match exactly, including case. A new preference has to be listed here before `set` will
// take it.
std::optional<PrefKind> kindOf(const std::string& key)
{
    using namespace prefs;
    for (const char* name : {autoSaveToPhotos, noiseCancellationEnabled, mirrorFrontCamera, cameraSoundEnabled,
                             hapticsEnabled, didOnboard})
        if (key == name)
            return PrefKind::boolean;
    if (key == languageSelection)
        return PrefKind::language;
    if (key == selectedLivePlatform)
        return PrefKind::livePlatform;
    if (key == analyticsApiKey || key == analyticsProjectId)
        return PrefKind::text;
    return std::nullopt;
}

// Empty when `value` suits the key's kind, else what it must be.
std::string checkValue(PrefKind kind, const std::string& value)
{
    const QString text = QString::fromStdString(value);
    switch (kind) {
    case PrefKind::boolean:
        // Only the two lower-case words pass; "True", "1" and "yes" are refused. `set` relies on
        // this when it treats everything other than "true" as false.
        return value == "true" || value == "false" ? std::string() : "true or false";
    case PrefKind::language:
        return appLanguage::fromCode(text) ? std::string() : "a language code such as system, en, de, pt-BR, zh-Hans";
    case PrefKind::livePlatform:
        return livePlatformFromRawValue(text) ? std::string() : "a live platform (youtube)";
    case PrefKind::text:
        // Trimming serves the test only: "   " is refused, while " abc " passes and is stored with
        // its spaces.
        return text.trimmed().isEmpty() ? "a non-empty text" : std::string();
    }
    // Each enumerator returns inside the switch, so this line only gives the function a result for
    // a value outside the enum.
    return "a valid value";
}

void setup(CLI::App& app)
{
    auto* prefsCmd = app.add_subcommand("prefs", "Read or change a preference");
    prefsCmd->require_subcommand(1);
    // Shared by the callbacks, since CLI11 fills it after setup has returned.
    auto options = std::make_shared<PrefsOptions>();

    auto* get = prefsCmd->add_subcommand("get", "Print a preference's value (stored, else its default)");
    get->add_option("key", options->key, "Preference key, e.g. autoSaveToPhotos")->required();
    get->callback([options] {
        auto& prefs = Preferences::standard();
        const auto value = prefs.value(QString::fromStdString(options->key));
        // An invalid value means there is neither a stored value nor a default. An empty string
        // that was stored is still valid and prints as an empty line.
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
        const auto kind = kindOf(options->key);
        if (!kind) {
            std::cerr << "kestrel-cli: \"" << options->key << "\" is not a preference Kestrel knows\n";
            setExitCode(2);
            return;
        }
        // An empty result means the value is accepted. `prefs set autoSaveToPhotos yes` prints
        // that the key takes true or false and exits with 2, leaving the stored value alone.
        if (const auto expected = checkValue(*kind, options->value); !expected.empty()) {
            std::cerr << "kestrel-cli: " << options->key << " takes " << expected << "\n";
            setExitCode(2);
            return;
        }
        auto& prefs = Preferences::standard();
        const auto key = QString::fromStdString(options->key);
        if (*kind == PrefKind::boolean)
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
} // namespace kestrel::cli::prefs_command
