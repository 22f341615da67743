/*
 * Turns a printf-style text and a list of variants into a localised string, and reports which
 * kinds of argument a text expects. Both jobs go through walk, which splits the text into literal
 * runs and placeholders, so they number arguments alike. walk gets each placeholder from
 * parsePlaceholder and hands it to a callback: format renders and pads it, placeholders records
 * its kind. No state is kept between calls.
 */
#include "core/services/LocalizedFormat.h"

#include <QStringList>

#include <functional>

namespace kestrel {

namespace {

struct Placeholder {
    int position = 0; // 1-based; 0 when the placeholder names none
    bool leftAlign = false;
    bool plus = false;
    bool space = false;
    bool zeroPad = false;
    bool grouping = false;
    int width = -1;
    // -1 means not given, which differs from 0: "%.f" has a dot without digits and gets 0, while
    // "%f" keeps -1 and is rendered with 6 decimals.
    int precision = -1;
    QChar conversion;
    qsizetype begin = 0; // the placeholder's span in the text
    qsizetype end = 0;
};

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Reads one placeholder starting at text[i] == '%'. Returns false when the
// text at i is not a well-formed placeholder.
bool parsePlaceholder(const QString& text, qsizetype i, Placeholder& ph)
{
    ph = Placeholder{};
    ph.begin = i;
    qsizetype j = i + 1;
    const auto n = text.size();
    auto readNumber = [&](qsizetype& k) {
        int value = 0;
        while (k < n && isDigit(text[k]))
            value = value * 10 + (text[k++].unicode() - u'0');
        return value;
    };
    // "N$"
    qsizetype k = j;
    // The digits are read on a separate index because they may turn out to be a width. In "%2$s"
    // the $ follows, so position is 2 and j moves past it; in "%5d" j stays and the 5 is read
    // again below. A leading 0 is left for the zero flag.
    if (k < n && isDigit(text[k]) && text[k] != u'0') {
        const int value = readNumber(k);
        if (k < n && text[k] == u'$') {
            ph.position = value;
            j = k + 1;
        }
    }
    // Flags may come in any order and repeat. A space is one of them, so "5% off" contains the
    // placeholder "% o"; a literal percent sign has to be doubled.
    for (; j < n; ++j) {
        const QChar c = text[j];
        if (c == u'-') ph.leftAlign = true;
        else if (c == u'+') ph.plus = true;
        else if (c == u' ') ph.space = true;
        else if (c == u'0') ph.zeroPad = true;
        else if (c == u'\'') ph.grouping = true;
        else if (c == u'#') {}
        else break;
    }
    if (j < n && isDigit(text[j]))
        ph.width = readNumber(j);
    if (j < n && text[j] == u'.') {
        ++j;
        ph.precision = readNumber(j);
    }
    // Length modifiers are skipped without effect: the value comes from a QVariant, which knows
    // its own type.
    while (j < n && QStringView(u"hlLqjzt").contains(text[j]))
        ++j;
    if (j >= n)
        return false;
    const QChar conversion = text[j];
    if (!QStringView(u"diouxXfFeEgGaAcs@").contains(conversion))
        return false;
    ph.conversion = conversion;
    ph.end = j + 1;
    return true;
}

LocalizedFormat::ArgumentKind kindOf(QChar conversion)
{
    if (conversion == u's' || conversion == u'@')
        return LocalizedFormat::ArgumentKind::text;
    if (QStringView(u"fFeEgGaA").contains(conversion))
        return LocalizedFormat::ArgumentKind::floating;
    return LocalizedFormat::ArgumentKind::integer;
}

QString pad(QString value, const Placeholder& ph, const QLocale& locale, bool numeric)
{
    if (ph.width <= 0 || value.size() >= ph.width)
        return value;
    const auto missing = ph.width - value.size();
    // Tested before zero padding, so "-" wins over "0" when both are given.
    if (ph.leftAlign)
        return value + QString(missing, u' ');
    if (numeric && ph.zeroPad) {
        // Zeros go after any sign.
        const QString zero = locale.zeroDigit();
        qsizetype signLength = 0;
        if (value.startsWith(locale.negativeSign()))
            signLength = locale.negativeSign().size();
        else if (value.startsWith(locale.positiveSign()))
            signLength = locale.positiveSign().size();
        // With "-42", width 6 and the zero flag, missing is 3 and signLength 1, which gives "-" +
        // "000" + "42". The sign is measured because a locale's sign can be longer than one
        // character.
        return value.left(signLength) + zero.repeated(missing) + value.mid(signLength);
    }
    return QString(missing, u' ') + value;
}

QString render(const Placeholder& ph, const QVariant& argument, const QLocale& baseLocale)
{
    QLocale locale = baseLocale;
    locale.setNumberOptions(ph.grouping ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    const QChar c = ph.conversion;
    switch (kindOf(c)) {
    case LocalizedFormat::ArgumentKind::text: {
        QString value = argument.toString();
        // For text, precision is a maximum length, applied before the width: "%5.3s" with "camera"
        // gives "cam" behind two spaces.
        if (ph.precision >= 0)
            value.truncate(ph.precision);
        return pad(value, ph, locale, false);
    }
    case LocalizedFormat::ArgumentKind::integer: {
        QString value;
        if (c == u'c') {
            // A string argument gives its first character; anything else is taken as a UTF-16 code
            // unit, so 65 gives "A".
            value = argument.typeId() == QMetaType::QString ? argument.toString().left(1)
                                                            : QString(QChar(argument.toInt()));
            return pad(value, ph, locale, false);
        }
        if (c == u'x' || c == u'X' || c == u'o') {
            value = QString::number(argument.toULongLong(), c == u'o' ? 8 : 16);
            if (c == u'X')
                value = value.toUpper();
        } else if (c == u'u') {
            value = locale.toString(argument.toULongLong());
        } else {
            const qlonglong v = argument.toLongLong();
            value = locale.toString(v);
            // A negative value already has its sign from toString, so these flags matter only from
            // zero up, and plus wins over space.
            if (v >= 0 && ph.plus)
                value.prepend(locale.positiveSign());
            else if (v >= 0 && ph.space)
                value.prepend(u' ');
        }
        return pad(value, ph, locale, true);
    }
    case LocalizedFormat::ArgumentKind::floating: {
        const double v = argument.toDouble();
        const int precision = ph.precision >= 0 ? ph.precision : 6;
        char form = 'f';
        if (c == u'e' || c == u'E') form = 'e';
        else if (c == u'g' || c == u'G') form = 'g';
        QString value = locale.toString(v, form, precision);
        if (c == u'E' || c == u'G')
            value = value.toUpper();
        if (v >= 0 && ph.plus)
            value.prepend(locale.positiveSign());
        else if (v >= 0 && ph.space)
            value.prepend(u' ');
        return pad(value, ph, locale, true);
    }
    }
    return {};
}

// Walks the placeholders of `text`, calling `visit` for each with its resolved
// position. Literal text and "%%" go to `literal`. Returns false on a
// malformed placeholder (which is passed to `literal` unchanged).
bool walk(const QString& text, const std::function<void(QStringView)>& literal,
          const std::function<void(const Placeholder&, int)>& visit)
{
    bool wellFormed = true;
    // Counts only placeholders without a number of their own, so in "%2$s %s" the second one takes
    // argument 1.
    int next = 1;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        literal(QStringView(text).mid(start, i - start));
        if (i + 1 < text.size() && text[i + 1] == u'%') {
            literal(u"%");
            start = i + 2;
            ++i;
            continue;
        }
        Placeholder ph;
        if (!parsePlaceholder(text, i, ph)) {
            wellFormed = false;
            // Only the percent sign is consumed. Scanning resumes right behind it, so the rest of
            // the broken placeholder comes out as literal text and later placeholders are still
            // found.
            literal(u"%");
            start = i + 1;
            continue;
        }
        const int position = ph.position > 0 ? ph.position : next++;
        visit(ph, position);
        start = ph.end;
        // The loop's own ++i then lands on ph.end.
        i = ph.end - 1;
    }
    literal(QStringView(text).mid(start));
    return wellFormed;
}

} // namespace

QString LocalizedFormat::format(const QString& text, const QVariantList& arguments, const QLocale& locale)
{
    QString out;
    out.reserve(text.size() + 16);
    // walk's result is dropped here: a malformed text is still formatted, and placeholders is the
    // way to detect it.
    walk(
        text, [&](QStringView s) { out += s; },
        [&](const Placeholder& ph, int position) {
            if (position < 1 || position > arguments.size()) {
                out += QStringView(text).mid(ph.begin, ph.end - ph.begin);
                return;
            }
            out += render(ph, arguments.at(position - 1), locale);
        });
    return out;
}

std::map<int, LocalizedFormat::ArgumentKind> LocalizedFormat::placeholders(const QString& text, bool* ok)
{
    std::map<int, ArgumentKind> found;
    bool consistent = true;
    const bool wellFormed = walk(
        text, [](QStringView) {},
        [&](const Placeholder& ph, int position) {
            const auto kind = kindOf(ph.conversion);
            // emplace does not replace, so the first kind seen for a position stands: "%1$s %1$d"
            // yields 1:text and sets ok to false.
            const auto [it, inserted] = found.emplace(position, kind);
            if (!inserted && it->second != kind)
                consistent = false;
        });
    if (ok)
        *ok = wellFormed && consistent;
    return found;
}

QString LocalizedFormat::describe(const std::map<int, ArgumentKind>& placeholders)
{
    QStringList parts;
    // The map iterates by key, so the parts come out in position order even when a translation
    // reorders its placeholders.
    for (const auto& [position, kind] : placeholders) {
        const char* name = kind == ArgumentKind::text ? "text" : kind == ArgumentKind::integer ? "integer" : "floating";
        parts << QStringLiteral("%1:%2").arg(position).arg(QLatin1String(name));
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(u' ');
}

} // namespace kestrel
