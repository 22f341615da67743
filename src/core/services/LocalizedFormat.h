#pragma once

#include <QLocale>
#include <QString>
#include <QVariantList>

#include <map>

namespace kestrel {

// printf-style formatting of localised texts, in a given locale.
//
// A placeholder is `%[N$][flags][width][.precision][length]conversion`:
// "%s"/"%@" take a text, "%d"/"%i"/"%ld"/"%lld" a signed integer, "%u" an
// unsigned one ("%x", "%X", "%o" print it in that base, unlocalised),
// "%f"/"%e"/"%g" a floating-point number; "%%" is a percent sign. Without
// "N$" placeholders take the arguments in order; with it a translation may
// reorder them ("%2$s … %1$s"). Numbers use the locale's digits, decimal
// separator and signs; the grouping separator only with the "'" flag.
// A placeholder without a matching argument is left in the text as written,
// so the fault stays visible instead of printing garbage.
class LocalizedFormat {
public:
    enum class ArgumentKind { text, integer, floating };

    static QString format(const QString& text, const QVariantList& arguments, const QLocale& locale);

    // Argument position (1-based) → kind, for comparing a translation with
    // the English text. Empty when the text takes no arguments. `ok` is false
    // when one position is used with two different kinds or a placeholder is
    // malformed.
    static std::map<int, ArgumentKind> placeholders(const QString& text, bool* ok = nullptr);

    // "1:text 2:floating", for messages.
    static QString describe(const std::map<int, ArgumentKind>& placeholders);
};

} // namespace kestrel
