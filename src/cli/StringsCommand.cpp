/*
 * Adds the "strings" command with two subcommands: one reports on the state of the string tables,
 * the other prints a text with arguments filled in. setup() only declares options and callbacks;
 * the work happens when CLI11 runs a callback during parsing. Results go to standard output, and a
 * failure is passed on through setExitCode(), which main() reads once parsing is over.
 */
#include "cli/CommandRegistry.h"
#include "core/services/AppLanguageOption.h"
#include "core/services/LanguageManager.h"
#include "core/services/LocalizationBundle.h"
#include "core/services/StringTableCheck.h"

#include <CLI/CLI.hpp>

#include <QStringList>
#include <QVariantList>

#include <iostream>
#include <map>

namespace kestrel::cli::strings_command {
namespace {

struct StringsOptions {
    std::string root;
    std::string key;
    std::vector<std::string> arguments;
    bool all = false;
};

void runCheck(const StringsOptions& options)
{
    const auto result = StringTableCheck::run(QString::fromStdString(options.root));
    // Holds pointers into result.problems, which stays unchanged and alive until the function
    // returns.
    std::map<QString, std::vector<const StringTableCheck::Problem*>> byLanguage;
    for (const auto& problem : result.problems)
        byLanguage[problem.language].push_back(&problem);

    std::cout << "Reference: " << result.referenceLanguage.toStdString() << ", " << result.referenceKeys << " keys\n";
    for (const auto& summary : result.languages) {
        std::cout << summary.language.toStdString() << ": " << summary.keys << " keys, "
                  << (summary.errors == 0 ? std::string("ok") : std::to_string(summary.errors) + " problem(s)");
        if (summary.warnings > 0)
            std::cout << ", " << summary.warnings << " warning(s)";
        std::cout << "\n";
        // For a language without problems, operator[] adds an empty list, so nothing is printed
        // under its line.
        for (const auto* problem : byLanguage[summary.language])
            std::cout << "  " << StringTableCheck::describe(*problem).toStdString() << "\n";
    }
    // Without any language the loop above printed nothing, so the problems are told here, on
    // standard error.
    if (result.languages.empty()) {
        for (const auto& problem : result.problems)
            std::cerr << "kestrel-cli: " << StringTableCheck::describe(problem).toStdString() << "\n";
    }
    if (!result.passed()) {
        std::cerr << "kestrel-cli: string tables are incomplete\n";
        setExitCode(1);
    }
}

void runShow(const StringsOptions& options)
{
    const auto key = QString::fromStdString(options.key);
    QVariantList arguments;
    for (const auto& argument : options.arguments) {
        // Numbers go in as numbers so "%d" and "%.1f" format them in the locale.
        bool isNumber = false;
        const auto text = QString::fromStdString(argument);
        const double value = text.toDouble(&isNumber);
        if (isNumber && text.contains(u'.'))
            arguments << value;
        else if (isNumber)
            arguments << text.toLongLong();
        else
            arguments << text;
    }
    auto& manager = LanguageManager::shared();
    if (!options.all) {
        std::cout << manager.localized(key, arguments).toStdString() << "\n";
        // The key came back as its own text: say so through the exit code.
        const auto bundle = LocalizationBundle::load(LocalizationBundle::defaultRoot(), manager.effectiveCode());
        if (!bundle || !bundle->text(key))
            setExitCode(1);
        return;
    }
    // One language without the text is enough for exit code 1, but the loop carries on so that
    // each language still gets its line.
    bool missing = false;
    for (auto option : appLanguage::languages) {
        // Changes the shared manager, which localized() reads below. Nothing here switches it
        // back, so the last language of the list stays selected.
        manager.useForThisProcess(option);
        const auto bundle = LocalizationBundle::load(LocalizationBundle::defaultRoot(), appLanguage::code(option));
        missing = missing || !bundle || !bundle->text(key);
        std::cout << appLanguage::code(option).toStdString() << "\t" << manager.localized(key, arguments).toStdString()
                  << "\n";
    }
    if (missing)
        setExitCode(1);
}

void setup(CLI::App& app)
{
    auto* strings = app.add_subcommand("strings", "Inspect the interface texts of the twelve languages");
    strings->require_subcommand(1);
    // The callbacks run long after setup() has returned. Their copies of this pointer keep the
    // structure alive, and with it the fields that CLI11 writes into by reference.
    auto options = std::make_shared<StringsOptions>();

    auto* check = strings->add_subcommand(
        "check", "Report, per language, keys that are missing or whose placeholders differ from English");
    check->add_option("--tables", options->root, "Folder of <code>.json tables to check instead of the built-in ones")
        ->check(CLI::ExistingDirectory);
    check->callback([options] { runCheck(*options); });

    auto* show = strings->add_subcommand(
        "show", "Print the text of KEY in the current language (see --language), or in every language with --all");
    show->add_option("key", options->key, "Text key, e.g. camera.alert.thermal_stopped")->required();
    show->add_option("arguments", options->arguments, "printf arguments for the text's placeholders");
    show->add_flag("--all", options->all, "Show the text in all twelve languages");
    show->callback([options] { runShow(*options); });
}

// Constructed during static initialisation, before main() goes through the list of commands and
// calls each setup function.
const Registration registration{{"strings", setup}};

} // namespace
} // namespace kestrel::cli::strings_command
