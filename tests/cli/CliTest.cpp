/*
 * Runs the built kestrel-cli as a child process and checks the exit code, standard output and
 * standard error of its commands. The first two tests go through the shared cli() helper and cover
 * argument errors and stored preferences. The last one builds its own environment with
 * cliWithoutSession(), puts something different at the expected runtime path for each case, then
 * compares that path's mode and owner before and after the runs. Preferences live in the sandbox
 * between runs, so the order of the get and set calls matters.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // Has to come before the branches: a crash is reported as -1, which the non-zero check for
        // failing commands would accept.
        ASSERT_NE(run.exitCode, -1) << joined << " crashed";
        if (c.succeeds) {
            EXPECT_EQ(run.exitCode, 0) << joined;
            EXPECT_TRUE(run.out.contains(c.mustContain)) << joined << "\n" << run.out.toStdString();
        } else {
            EXPECT_NE(run.exitCode, 0) << joined;
            // Error text is matched without regard to case, so "key" also matches a usage line
            // that spells it KEY; the success text above must match exactly.
            EXPECT_TRUE(run.err.contains(c.mustContain, Qt::CaseInsensitive)) << joined << "\n" << run.err.toStdString();
        }
    }
}

TEST(Cli, PrefsPersistAcrossRunsAndFallBackToDefaults)
{
    // The child inherits this test program's sandboxed HOME and XDG folders.
    EXPECT_EQ(cli({"prefs", "get", "mirrorFrontCamera"}).out.trimmed(), "true");
    // The read before this line needs the preference to be unset in the sandbox. Each call is a
    // new process, so the later "false" can only come from storage, not from memory.
    EXPECT_EQ(cli({"prefs", "set", "mirrorFrontCamera", "false"}).exitCode, 0);
    EXPECT_EQ(cli({"prefs", "get", "mirrorFrontCamera"}).out.trimmed(), "false");
    EXPECT_EQ(cli({"prefs", "set", "app.language.selection", "ar"}).exitCode, 0);
    EXPECT_EQ(cli({"prefs", "get", "app.language.selection"}).out.trimmed(), "ar");
    // This preference has no default to fall back on: reading it fails with a message instead of
    // printing a value.
    const auto missing = cli({"prefs", "get", "live.selectedPlatform.v1"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains("not set"));
}

namespace {

// A run without a login session: no XDG_RUNTIME_DIR, temporary files under `temp` (TMPDIR).
Run cliWithoutSession(const QStringList& args, const QString& temp, const QString& runtime = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a folder inherited from the developer's own session cannot reach the
    // child; a value is put back only when the caller passes one.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), temp);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli"), args);
    process.waitForFinished(120000);
    // A child ended by a signal gives -1 rather than a number that could pass for its own exit
    // code.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Uses the effective user, the one that owns the files the child creates, and falls back to the
// numeric id when the account has no passwd entry, for example 1000.
QString userName()
{
    const passwd* account = ::getpwuid(::geteuid());
    return account ? QString::fromLocal8Bit(account->pw_name) : QString::number(::geteuid());
}

// lstat does not follow links, so a symbolic link reports its own type and mode, not its target's.
// A missing path gives 0, which matches no real file type.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Failure gives uid_t(-1) and not 0, because 0 is root's id.
uid_t ownerOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

} // namespace

// Without a login session the command line picks the runtime folder Qt would
// pick, a private one of its own when that place is taken, before Qt looks:
// no warning on any command. The temporary folder stays under the cache.
TEST(Cli, WithoutALoginSessionEveryCommandRunsWithoutARuntimeFolderWarning)
{
    const QString sandbox = QString::fromStdString(kestrel::test::sandbox());
    struct Case {
        const char* what;
        std::function<bool(const QString& place)> prepare; // false: cannot be set up here
        bool usesThePlace;                                 // else a fresh folder beside it
    };
    const Case cases[] = {
        {"nothing there yet", [](const QString&) { return true; }, true},
        {"our folder, open to others",
         [](const QString& place) { return QDir().mkpath(place) && ::chmod(QFile::encodeName(place).constData(), 0755) == 0; }, true},
        {"a symbolic link to a folder of ours",
         [](const QString& place) {
             // The ".target" suffix keeps this folder out of the "runtime-<user>-*" listing below,
             // which would otherwise count it as made by the command.
             const QString target = place + ".target";
             return QDir().mkpath(target) && QFile::link(target, place);
         },
         false},
        {"someone else's folder",
         [](const QString& place) {
             // An ordinary user may not give a folder away, so chown fails there, prepare returns
             // false and the case is skipped with a note.
             return QDir().mkpath(place) && ::chmod(QFile::encodeName(place).constData(), 0700) == 0
                 && ::chown(QFile::encodeName(place).constData(), 65534, 65534) == 0; // as root only
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, session-less-0, session-less-1 and so on, so that what
        // one case leaves behind cannot affect the next.
        const QString temp = sandbox + QStringLiteral("/session-less-%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(temp));
        const QString place = temp + "/runtime-" + userName();
        if (!c.prepare(place)) {
            std::printf("[ NOTE     ] %s: cannot be set up as this user, not checked\n", c.what);
            continue;
        }
        // Taken after prepare and before the first run, to show later that a place the command
        // must not use was left untouched.
        const mode_t before = modeOf(place);
        const uid_t ownerBefore = ownerOf(place);
        // The three commands share one temporary folder, so the second and third also meet
        // whatever the first one created.
        for (const QStringList& args : {QStringList{"--version"}, QStringList{"prefs", "get", "mirrorFrontCamera"},
                                        QStringList{"info"}}) {
            const auto run = cliWithoutSession(args, temp);
            const auto joined = args.join(' ').toStdString();
            EXPECT_EQ(run.exitCode, 0) << joined << "\n" << run.err.toStdString();
            EXPECT_FALSE(run.err.contains("QStandardPaths")) << joined << "\n" << run.err.toStdString();
            EXPECT_FALSE(run.err.contains("XDG_RUNTIME_DIR")) << joined << "\n" << run.err.toStdString();
            if (args.first() == "info") {
                EXPECT_TRUE(run.out.contains("temporary: " + sandbox + "/cache/")) << run.out.toStdString();
            }
        }
        const QStringList made = QDir(temp).entryList({"runtime-" + userName() + "-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
        if (c.usesThePlace) {
            // The mask drops the file type and keeps the permission bits. In the case prepared
            // with 0755 this shows that the command tightened the folder to 0700.
            EXPECT_EQ(modeOf(place) & 07777, 0700u);
            EXPECT_TRUE(S_ISDIR(modeOf(place)));
            EXPECT_TRUE(made.isEmpty()) << made.join(' ').toStdString();
        } else {
            // Compares the whole mode with its type bits, so a link replaced by a real folder
            // would fail here.
            EXPECT_EQ(modeOf(place), before) << "left as it was";
            EXPECT_EQ(ownerOf(place), ownerBefore);
            // Every run makes a fresh folder of its own.
            const QStringList fresh = made.filter(QRegularExpression("-[A-Za-z0-9]{6}$"));
            // Without this check an empty list would skip the loop below and the case would pass
            // with nothing examined.
            ASSERT_FALSE(fresh.isEmpty()) << made.join(' ').toStdString();
            for (const QString& name : fresh) {
                EXPECT_EQ(modeOf(temp + "/" + name) & 07777, 0700u) << name.toStdString();
                EXPECT_EQ(ownerOf(temp + "/" + name), ::geteuid()) << name.toStdString();
            }
        }
    }

    // A runtime folder the session gave stays Qt's to check: its warning about a bad one is not hidden.
    const QString bad = sandbox + "/open-runtime";
    // The folder is deliberately open to others (0755), which is what makes Qt warn; the command
    // must still succeed.
    ASSERT_TRUE(QDir().mkpath(bad));
    ASSERT_EQ(::chmod(QFile::encodeName(bad).constData(), 0755), 0);
    const auto run = cliWithoutSession({"--version"}, sandbox, bad);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("QStandardPaths")) << run.err.toStdString();
}
