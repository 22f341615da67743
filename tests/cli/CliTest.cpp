/*
 * Runs the command-line program and checks what a caller sees of it: exit code, standard output
 * and standard error. One test walks a table of argument lists; the other writes preferences in
 * one run and reads them back in later ones. The second relies on state kept between runs, so its
 * calls must stay in order.
 */
#include "support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using Run = kestrel::test::CliRun;
using kestrel::test::cli;

} // namespace

TEST(Cli, HelpVersionAndWrongArguments)
{
    struct Case {
        QStringList args;
        bool succeeds;
        const char* mustContain; // in stdout on success, in stderr on failure
    };
    const Case cases[] = {
        {{"--help"}, true, "prefs"},
        {{"--version"}, true, "kestrel-cli"},
        {{}, false, "Usage"},
        {{"frobnicate"}, false, "Usage"},
        {{"prefs"}, false, "Usage"},
        {{"prefs", "get"}, false, "key"},
        {{"prefs", "set", "didOnboard"}, false, "value"},
        {{"prefs", "set", "", "x"}, false, "not a preference"},
        {{"prefs", "set", "mirrorFrontCamra", "false"}, false, "not a preference"},
        {{"prefs", "set", "mirrorFrontCamera", "maybe"}, false, "true or false"},
        {{"prefs", "set", "app.language.selection", "xx"}, false, "language code"},
        {{"prefs", "set", "live.selectedPlatform.v1", "myspace"}, false, "youtube"},
        {{"--bogus-flag"}, false, "Usage"},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.args);
        const auto joined = c.args.join(' ').toStdString();
        // Checked apart from the rest because -1 would also pass the non-zero check of a failing
        // case. ASSERT ends the whole table here.
        ASSERT_NE(run.exitCode, -1) << joined << " crashed";
        if (c.succeeds) {
            EXPECT_EQ(run.exitCode, 0) << joined;
            EXPECT_TRUE(run.out.contains(c.mustContain)) << joined << "\n" << run.out.toStdString();
        } else {
            EXPECT_NE(run.exitCode, 0) << joined;
            // Only the error side ignores case, so "Usage" also matches "usage:".
            EXPECT_TRUE(run.err.contains(c.mustContain, Qt::CaseInsensitive)) << joined << "\n" << run.err.toStdString();
        }
    }
}

TEST(Cli, PrefsPersistAcrossRunsAndFallBackToDefaults)
{
    // The child inherits this test program's sandboxed HOME and XDG folders.
    EXPECT_EQ(cli({"prefs", "get", "mirrorFrontCamera"}).out.trimmed(), "true");
    EXPECT_EQ(cli({"prefs", "set", "mirrorFrontCamera", "false"}).exitCode, 0);
    EXPECT_EQ(cli({"prefs", "get", "mirrorFrontCamera"}).out.trimmed(), "false");
    EXPECT_EQ(cli({"prefs", "set", "app.language.selection", "ar"}).exitCode, 0);
    EXPECT_EQ(cli({"prefs", "get", "app.language.selection"}).out.trimmed(), "ar");
    // Unlike mirrorFrontCamera, which reads true before anything is stored, this key has no
    // default, so reading it must fail with a message.
    const auto missing = cli({"prefs", "get", "live.selectedPlatform.v1"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains("not set"));
}
