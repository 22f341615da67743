/*
 * Checks the built-in string tables, the commands that read them, and the printf-style formatter.
 * The tables are checked first as built in, then as copies in a sandbox folder with one language
 * damaged on purpose. Each damaged copy goes through both StringTableCheck::run and the `strings
 * check` command, and both must fail it. The other tests compare exact output, where the digits
 * and separators of the locale matter.
 */
#include "core/services/LocalizedFormat.h"
#include "core/services/StringTableCheck.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <gtest/gtest.h>

using namespace kestrel;

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Run = kestrel::test::CliRun;
using kestrel::test::cli;

// A folder holding the built-in tables, with `edit` applied to one language.
QString copyOfTables(const QString& name, const QString& language, const std::function<void(QByteArray&)>& edit)
{
    // Clears what an earlier run left, then writes the tables from the Qt resources out as files.
    // `edit` works on raw bytes, not parsed JSON, so a replacement must match the exact spelling
    // in the table, quotes included.
    const QString dir = QString::fromStdString(test::sandbox()) + "/tables-" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    for (const auto* code : {"en", "es-MX", "pt-BR", "zh-Hans", "ja", "fr", "de", "es-ES", "zh-Hant", "ko", "ar", "ru"}) {
        QFile in(QStringLiteral(":/localization/%1.json").arg(code));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << code;
        QByteArray data = in.readAll();
        if (language == code)
            edit(data);
        QFile out(dir + "/" + code + ".json");
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
    }
    return dir;
}

} // namespace

// The product's own tables: every key in every language, placeholders as in English.
TEST(StringTables, BuiltInTablesAreCompleteInAllTwelveLanguages)
{
    const auto result = StringTableCheck::run();
    for (const auto& problem : result.problems)
        ADD_FAILURE() << StringTableCheck::describe(problem).toStdString();
    EXPECT_TRUE(result.passed());
    // The twelve codes are also spelled out in copyOfTables; a new language has to be added in
    // both places, or the copied folders lack its table.
    EXPECT_EQ(result.languages.size(), 12u);
    EXPECT_GT(result.referenceKeys, 150);

    const auto run = cli({"strings", "check"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("ar: ")) << run.out.toStdString();
}

TEST(StringTables, CheckReportsMissingKeysAndPlaceholderMismatches)
{
    struct Case {
        const char* name;
        const char* language;
        QByteArray from;
        QByteArray to;
        StringTableCheck::Problem::Kind kind;
        const char* key;
    };
    using K = StringTableCheck::Problem::Kind;
    // Each row is a byte replacement that breaks one key. Turning `%s` into `%d` keeps the number
    // of placeholders but changes the kind, cutting `%1$s` changes the number, and a bare `%` is
    // malformed. An emptied text counts as missing, the same as a renamed key.
    const Case cases[] = {
        {"missing", "ja", "\"common.close\"", "\"common.closed\"", K::missingKey, "common.close"},
        {"kind", "de", "Version %s", "Version %d", K::placeholderMismatch, "settings.app_version"},
        {"count", "fr", "%1$s. T", "T", K::placeholderMismatch, "settings.share.message"},
        {"malformed", "ru", "Версия %s", "Версия %", K::malformedPlaceholder, "settings.app_version"},
        {"empty", "ko", "\"닫기\"", "\"\"", K::missingKey, "common.close"},
    };
    for (const auto& c : cases) {
        const auto dir = copyOfTables(c.name, c.language, [&](QByteArray& data) {
            // ASSERT leaves only this lambda: if the text is no longer in the table, the row fails
            // here and the checks below still run on an unedited copy.
            ASSERT_TRUE(data.contains(c.from)) << c.name;
            data.replace(c.from, c.to);
        });
        const auto result = StringTableCheck::run(dir);
        EXPECT_FALSE(result.passed()) << c.name;
        ASSERT_FALSE(result.problems.empty()) << c.name;
        const auto& problem = result.problems.front();
        EXPECT_EQ(problem.kind, c.kind) << c.name;
        EXPECT_EQ(problem.language, c.language) << c.name;
        EXPECT_EQ(problem.key, c.key) << c.name;

        const auto run = cli({"strings", "check", "--tables", dir});
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_TRUE(run.out.contains(c.key)) << c.name << "\n" << run.out.toStdString();
    }

    // A key only a translation has is a warning, not a failure.
    const auto dir = copyOfTables("extra", "es-ES", [](QByteArray& data) {
        // The trailing comma keeps the JSON valid because other entries follow. Each `{` in the
        // data is replaced, so the single problem expected below needs a table with just one
        // brace.
        data.replace("{", "{\n  \"camera.extra\": \"Extra\",");
    });
    const auto result = StringTableCheck::run(dir);
    EXPECT_TRUE(result.passed());
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems.front().kind, K::extraKey);
}

TEST(StringTables, CommandLineShowsTextsInTheChosenLanguage)
{
    struct Case {
        QStringList args;
        int exitCode;
        QString out;
    };
    // `--language` works before the command and after it. Numbers are given with a point whatever
    // the language: "1.5" comes out as "1,5×" in German.
    const Case cases[] = {
        {{"--language", "de", "strings", "show", "camera.zoom.times", "1.5"}, 0, QString::fromUtf8("1,5×")},
        {{"strings", "show", "--language", "ar", "camera.zoom.times", "2.0"}, 0, QString::fromUtf8("٢٫٠×")},
        {{"--language", "ja", "strings", "show", "common.close"}, 0, QString::fromUtf8("閉じる")},
        // A missing key prints itself and says so through the exit code.
        {{"--language", "fr", "strings", "show", "no.such.key"}, 1, "no.such.key"},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_EQ(run.out.trimmed(), c.out) << c.args.join(' ').toStdString();
    }
    // An unknown language is refused with usage, and the stored choice is untouched.
    const auto refused = cli({"--language", "xx", "strings", "check"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("--language"));
    EXPECT_NE(cli({"prefs", "get", "app.language.selection"}).exitCode, 0);
}

TEST(StringTables, FormattingFollowsTheLocale)
{
    struct Case {
        const char* locale;
        const char* format;
        QVariantList arguments;
        QString expected;
    };
    // Width and precision act together: `%5.1f` rounds 2.34 to 2.3 and pads it to five characters
    // with two leading spaces. Plain `%d` leaves 12345 ungrouped; the `'` flag brings in the
    // separator of the locale, 12.345 in German.
    const Case cases[] = {
        {"de", "%.1f×", {1.5}, QString::fromUtf8("1,5×")},
        {"ar", "%.1f×", {1.5}, QString::fromUtf8("١٫٥×")},
        {"ar", "%d", {42}, QString::fromUtf8("٤٢")},
        {"en", "%d items", {12345}, "12345 items"},
        {"de", "%'d", {12345}, "12.345"},
        {"en", "%2$s, %1$s", {"a", "b"}, "b, a"},
        {"en", "%5.1f|%-4s|%03d", {2.34, "ab", 7}, "  2.3|ab  |007"},
        {"en", "100%% of %s", {"it"}, "100% of it"},
        // Too few arguments: the placeholder stays visible instead of garbage.
        {"en", "%s and %s", {"one"}, "one and %s"},
        {"en", "%ld / %lu / %x", {-3, 4, 255}, "-3 / 4 / ff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalizedFormat::format(c.format, c.arguments, QLocale(c.locale)), c.expected) << c.format;
}
