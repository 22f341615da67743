/*
 * Checks translations by loading the English table as the reference and holding each language's
 * table against it in two passes. The first goes through the English keys to find missing texts
 * and wrong placeholders, the second through the table's own keys to find extra ones. Findings
 * become Problem values in one flat list, with counts per language beside it; describe() turns a
 * problem into a line of text.
 */
#include "core/services/StringTableCheck.h"

#include "core/services/AppLanguageOption.h"
#include "core/services/LocalizationBundle.h"
#include "core/services/LocalizedFormat.h"

#include <algorithm>

namespace kestrel {

bool StringTableCheck::Result::passed() const
{
    return std::none_of(problems.begin(), problems.end(), [](const Problem& p) { return p.isError(); });
}

StringTableCheck::Result StringTableCheck::run(const QString& rootOrEmpty)
{
    const QString root = rootOrEmpty.isEmpty() ? LocalizationBundle::defaultRoot() : rootOrEmpty;
    Result result;
    result.referenceLanguage = appLanguage::code(AppLanguageOption::en);

    QString error;
    const auto reference = LocalizationBundle::load(root, result.referenceLanguage, &error);
    if (!reference) {
        // Without the reference there is nothing to compare, so the result holds this single
        // problem and no language summaries, and passed() is false.
        result.problems.push_back({Problem::Kind::missingTable, result.referenceLanguage, {}, error});
        return result;
    }
    const QStringList referenceKeys = reference->keys();
    result.referenceKeys = static_cast<int>(referenceKeys.size());

    for (auto option : appLanguage::languages) {
        const QString language = appLanguage::code(option);
        LanguageSummary summary{language};
        // Problems of a language must go through here so that its counts agree with the list.
        // isError() is read before the problem is moved away.
        auto add = [&](Problem problem) {
            if (problem.isError())
                ++summary.errors;
            else
                ++summary.warnings;
            result.problems.push_back(std::move(problem));
        };
        const auto table = LocalizationBundle::load(root, language, &error);
        if (!table) {
            // The language still gets a summary, with 0 keys and 1 error, so it does not vanish
            // from the result.
            add({Problem::Kind::missingTable, language, {}, error});
            result.languages.push_back(summary);
            continue;
        }
        summary.keys = static_cast<int>(table->keys().size());
        for (const auto& key : referenceKeys) {
            const auto text = table->text(key);
            // An empty text counts as missing. It has no placeholders worth comparing, hence the
            // `continue`.
            if (!text || text->isEmpty()) {
                add({Problem::Kind::missingKey, language, key, {}});
                continue;
            }
            bool wellFormed = true;
            // The key comes from the reference's own key list, which the dereference relies on.
            const auto expected = LocalizedFormat::placeholders(*reference->text(key));
            const auto actual = LocalizedFormat::placeholders(*text, &wellFormed);
            // Malformed wins over mismatch, since placeholders read from a broken text mean
            // little; a key therefore yields at most one problem.
            if (!wellFormed)
                add({Problem::Kind::malformedPlaceholder, language, key, *text});
            else if (actual != expected)
                add({Problem::Kind::placeholderMismatch, language, key,
                     QStringLiteral("expected %1, found %2")
                         .arg(LocalizedFormat::describe(expected), LocalizedFormat::describe(actual))});
        }
        for (const auto& key : table->keys()) {
            if (!reference->text(key))
                add({Problem::Kind::extraKey, language, key, {}});
        }
        result.languages.push_back(summary);
    }
    return result;
}

// What `detail` holds depends on the kind: the load error, the expected and found placeholders, or
// the offending text. Missing and extra keys leave it empty.
QString StringTableCheck::describe(const Problem& problem)
{
    switch (problem.kind) {
    case Problem::Kind::missingTable:
        return QStringLiteral("%1: no string table (%2)").arg(problem.language, problem.detail);
    case Problem::Kind::missingKey:
        return QStringLiteral("%1: missing \"%2\"").arg(problem.language, problem.key);
    case Problem::Kind::placeholderMismatch:
        return QStringLiteral("%1: placeholders of \"%2\" differ from English: %3")
            .arg(problem.language, problem.key, problem.detail);
    case Problem::Kind::malformedPlaceholder:
        // The arguments go in through one arg() call because they are then replaced in a single
        // pass. With chained calls, a "%1" inside the quoted text would itself be taken for a
        // place to fill.
        return QStringLiteral("%1: malformed placeholder in \"%2\": %3").arg(problem.language, problem.key, problem.detail);
    case Problem::Kind::extraKey:
        return QStringLiteral("%1: \"%2\" is not an English key (warning)").arg(problem.language, problem.key);
    }
    return {};
}

} // namespace kestrel
