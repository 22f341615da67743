#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrel {

// The in-app language choice: the device's language (`system`) or one of the
// twelve languages the interface ships in. The order is the order the settings
// screen lists them in. An option's code is what is stored under
// "app.language.selection", names its string table and serves as its locale.
enum class AppLanguageOption {
    system,
    en,
    esMX,
    ptBR,
    zhHans,
    ja,
    fr,
    de,
    esES,
    zhHant,
    ko,
    ar,
    ru,
};

namespace appLanguage {

inline constexpr std::array<AppLanguageOption, 13> allOptions = {
    AppLanguageOption::system, AppLanguageOption::en,     AppLanguageOption::esMX, AppLanguageOption::ptBR,
    AppLanguageOption::zhHans, AppLanguageOption::ja,     AppLanguageOption::fr,   AppLanguageOption::de,
    AppLanguageOption::esES,   AppLanguageOption::zhHant, AppLanguageOption::ko,   AppLanguageOption::ar,
    AppLanguageOption::ru,
};

// Options 1…12: the languages that have a string table.
inline constexpr std::array<AppLanguageOption, 12> languages = {
    AppLanguageOption::en,     AppLanguageOption::esMX, AppLanguageOption::ptBR, AppLanguageOption::zhHans,
    AppLanguageOption::ja,     AppLanguageOption::fr,   AppLanguageOption::de,   AppLanguageOption::esES,
    AppLanguageOption::zhHant, AppLanguageOption::ko,   AppLanguageOption::ar,   AppLanguageOption::ru,
};

// "system", "en", "es-MX", "pt-BR", "zh-Hans", …
QString code(AppLanguageOption option);

// The option whose code is exactly `code` (case-sensitive, as stored).
std::optional<AppLanguageOption> fromCode(const QString& code);

// Fixed native names ("Deutsch", "العربية", …). `system` has no fixed name: its
// label is the localised "settings.language.system_default", which the caller
// looks up (LanguageManager::displayName does).
QString nativeName(AppLanguageOption option);

} // namespace appLanguage
} // namespace kestrel
