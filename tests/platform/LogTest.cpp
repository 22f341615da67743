/*
 * Pins how printf-like formats with privacy markers turn into text, first by calling the formatter
 * directly and then through a captured log call.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

using namespace kestrel;

TEST(LogFormat, PrivacyMarkersAndPrintfConversions)
{
    struct Case {
        const char* fmt;
        std::vector<log::Arg> args;
        const char* expected;
    };
    // The argument's own type decides the output, so %d given a string prints the string. 29.97 at
    // one decimal rounds to 30.0, 1 << 40 needs more than 32 bits, a missing argument prints
    // (null), and an incomplete conversion is copied through as it stands.
    const Case cases[] = {
        {"Scene phase changed to %{public}s", {log::makeArg("active")}, "Scene phase changed to active"},
        {"Permissions missing camera=%{bool}d microphone=%{bool}d", {log::makeArg(true), log::makeArg(false)},
         "Permissions missing camera=true microphone=false"},
        {"key=%{private}s", {log::makeArg("abcd-1234")}, "key=<private>"},
        {"fps=%.1f dropped=%d bytes=%llu", {log::makeArg(29.97), log::makeArg(-3), log::makeArg(uint64_t{1} << 40)},
         "fps=30.0 dropped=-3 bytes=1099511627776"},
        {"100%% done %s", {}, "100% done (null)"},
        {"unterminated %{public", {log::makeArg("x")}, "unterminated %{public"},
        {"trailing %", {}, "trailing %"},
        {"%s as number", {log::makeArg(7)}, "7 as number"},
        {"%d as text", {log::makeArg(std::string("seven"))}, "seven as text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log::format(c.fmt, c.args), c.expected) << c.fmt;
}

TEST(LogFormat, WritesTheFormattedLine)
{
    log::captureForTests(true);
    log::notice(log::Category::app, "Scene phase changed to %{public}s", "background");
    log::trace("🔊 [Audio] Deactivated"); // developer traces never reach the log
    // Taken while capture is still on. Comparing the whole vector also proves that the trace left
    // no line.
    const auto lines = log::takeCaptured();
    log::captureForTests(false);
    EXPECT_EQ(lines, std::vector<std::string>{"app: Scene phase changed to background"});
}
