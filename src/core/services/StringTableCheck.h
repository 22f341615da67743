#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace kestrel {

// Compares every language's string table with the English one: a key English
// has and another table lacks is missing (that language would show the key);
// a text whose printf placeholders differ from the English text's (count,
// position or kind) would format its arguments wrongly. Keys only a
// translation has are reported as extra (usually a misspelt key).
class StringTableCheck {
public:
    struct Problem {
        enum class Kind { missingTable, missingKey, placeholderMismatch, malformedPlaceholder, extraKey };
        Kind kind;
        QString language; // code
        QString key;
        QString detail;
        bool isError() const { return kind != Kind::extraKey; }
    };

    struct LanguageSummary {
        QString language;
        int keys = 0;
        int errors = 0;
        int warnings = 0;
    };

    struct Result {
        QString referenceLanguage; // "en"
        int referenceKeys = 0;
        std::vector<LanguageSummary> languages;
        std::vector<Problem> problems;
        bool passed() const;
    };

    // Checks the tables of all twelve languages under `root` (default: the
    // built-in tables).
    static Result run(const QString& root = {});

    static QString describe(const Problem& problem);
};

} // namespace kestrel
