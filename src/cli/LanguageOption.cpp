// The global `--language CODE` option: every text this process prints comes
// from that language ("system" follows LANGUAGE/LANG). It applies to this run
// only; the stored "app.language.selection" is left as it is.
//
// It registers like a command but adds no subcommand: CLI11 runs the options
// of the main app before the chosen subcommand's callback, so the language is
// in place before any command prints.

#include "cli/CommandRegistry.h"
#include "core/services/AppLanguageOption.h"
#include "core/services/LanguageManager.h"

#include <CLI/CLI.hpp>

namespace kestrel::cli::language_option {
namespace {

void setup(CLI::App& app)
{
    std::vector<std::string> codes;
    for (auto option : appLanguage::allOptions)
        codes.push_back(appLanguage::code(option).toStdString());
    app.add_option_function<std::string>(
           "--language",
           [](const std::string& code) {
               if (const auto option = appLanguage::fromCode(QString::fromStdString(code)))
                   LanguageManager::shared().useForThisProcess(*option);
           },
           "Interface language for this run: system, en, es-MX, pt-BR, zh-Hans, ja, fr, de, es-ES, zh-Hant, ko, ar, ru")
        ->check(CLI::IsMember(codes))
        ->type_name("CODE");
}

const Registration registration{{"--language", setup}};

} // namespace
} // namespace kestrel::cli::language_option
