/*
 * Translates language options to and from their stored codes and native names through one constant
 * table, which both directions share so they cannot disagree.
 */
#include "core/services/AppLanguageOption.h"

namespace kestrel::appLanguage {

namespace {
struct Row {
    const char* code;
    const char* nativeName; // UTF-8
};

// Indexed by the enumeration's value.
constexpr std::array<Row, 13> rows = {{
    {"system", ""},
    {"en", "English"},
    {"es-MX", "Español (México)"},
    {"pt-BR", "Português (Brasil)"},
    {"zh-Hans", "简体中文"},
    {"ja", "日本語"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"es-ES", "Español (España)"},
    {"zh-Hant", "繁體中文"},
    {"ko", "한국어"},
    {"ar", "العربية"},
    {"ru", "Русский"},
}};

// The index is unchecked, so table and enumeration must keep the same order: ja is 5 and reads
// rows[5].
const Row& row(AppLanguageOption option)
{
    return rows[static_cast<std::size_t>(option)];
}
} // namespace

QString code(AppLanguageOption option)
{
    return QString::fromLatin1(row(option).code);
}

// Unknown codes give nullopt, leaving the fallback to the caller.
std::optional<AppLanguageOption> fromCode(const QString& value)
{
    for (auto option : allOptions) {
        if (value == QLatin1String(row(option).code))
            return option;
    }
    return std::nullopt;
}

QString nativeName(AppLanguageOption option)
{
    return QString::fromUtf8(row(option).nativeName);
}

} // namespace kestrel::appLanguage
