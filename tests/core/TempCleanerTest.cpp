/*
 * Exercises the cleaning of a temporary folder against real files in the test sandbox. A case
 * builds a folder, back-dates the entries that should look old, runs the cleaner with a cutoff
 * time, then compares the report's lists of names with what is left on disk. The last case checks
 * the temporary folder the program itself uses.
 */
#include "core/utilities/TempCleaner.h"
#include "platform/AppPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>
#include <utime.h>

using namespace kestrel;

namespace {

// Wipes the folder before making it, so files left by a former run cannot appear in the report.
QString makeDir(const char* name)
{
    const auto dir = QString::fromStdString(test::sandbox()) + "/tempcleaner/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

void touch(const QString& path, const QByteArray& data = "x")
{
    // The file closes when the helper returns, so its data is written before a later age() sets
    // the time.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Makes an entry look like a leftover of an earlier run.
void age(const QString& path, int seconds = 3600)
{
    struct utimbuf times;
    times.actime = times.modtime = time(nullptr) - seconds;
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

TEST(TempCleaner, RemovesLeftoversSkipsHiddenAndKeepsRecentEntriesAndEveryMovie)
{
    // Everything is created first and aged afterwards, because adding a file to a folder renews
    // that folder's modification time.
    const auto dir = makeDir("mixed");
    touch(dir + "/photo_old.jpg");
    QDir().mkpath(dir + "/sidecars/nested");
    touch(dir + "/sidecars/nested/back.tmp");
    touch(dir + "/.hidden");
    touch(dir + "/encoding_now.tmp");
    // A movie at the top is a recording that was never filed: it stays, however old.
    touch(dir + "/PiP_old.mp4");
    touch(dir + "/Back_old.mov");
    touch(dir + "/PiP_old.mp4.finishing.mp4"); // a rewrite cut short is not a recording
    for (const char* old : {"/photo_old.jpg", "/sidecars/nested/back.tmp", "/sidecars/nested", "/sidecars", "/.hidden",
                            "/PiP_old.mp4", "/Back_old.mov", "/PiP_old.mp4.finishing.mp4"})
        age(dir + old);

    // Aged entries are 3600 s old and fall before a cutoff of 60 s ago; encoding_now.tmp was just
    // written and falls after it.
    const auto report = TempCleaner::clean(dir, QDateTime::currentDateTimeUtc().addSecs(-60));

    // A folder is reported once under its top-level name, not file by file. The hidden file is old
    // too, yet it is in none of the lists and still on disk.
    EXPECT_EQ(sorted(report.removed), (QStringList{"PiP_old.mp4.finishing.mp4", "photo_old.jpg", "sidecars"}));
    EXPECT_EQ(report.kept, QStringList{"encoding_now.tmp"});
    EXPECT_EQ(sorted(report.movies), (QStringList{"Back_old.mov", "PiP_old.mp4"}));
    EXPECT_TRUE(report.failed.isEmpty());
    EXPECT_EQ(sorted(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)),
              (QStringList{".hidden", "Back_old.mov", "PiP_old.mp4", "encoding_now.tmp"}));
}

TEST(TempCleaner, AnEntryThatCannotBeRemovedDoesNotStopTheRest)
{
    const auto dir = makeDir("stuck");
    for (const char* name : {"a.tmp", "b.tmp", "c.tmp"}) {
        touch(dir + "/" + name);
        age(dir + "/" + name);
    }
    // The injected remover refuses b.tmp, in the middle of the three, and hands the others to the
    // real one, so a stop at the first failure would show.
    const auto report = TempCleaner::clean(dir, QDateTime::currentDateTimeUtc(), [](const QFileInfo& entry) {
        return entry.fileName() == "b.tmp" ? false : TempCleaner::removeEntry(entry);
    });
    EXPECT_EQ(report.failed, QStringList{"b.tmp"});
    EXPECT_EQ(sorted(report.removed), (QStringList{"a.tmp", "c.tmp"}));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"b.tmp"});
}

TEST(TempCleaner, ReadOnlySubfolderIsSkippedWithoutStopping)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may remove read-only folders; the injected failure test covers this path";
    const auto dir = makeDir("readonly");
    QDir().mkpath(dir + "/locked");
    touch(dir + "/locked/inside.tmp");
    touch(dir + "/loose.tmp");
    age(dir + "/locked");
    age(dir + "/loose.tmp");
    // Without write permission on the folder, its file cannot be unlinked, and so the folder
    // cannot be removed either.
    QFile::setPermissions(dir + "/locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    const auto report = TempCleaner::clean(dir, QDateTime::currentDateTimeUtc());

    // Write permission comes back before the checks, so the next run's makeDir can wipe the
    // folder.
    QFile::setPermissions(dir + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(report.failed, QStringList{"locked"});
    EXPECT_EQ(report.removed, QStringList{"loose.tmp"});
}

TEST(TempCleaner, MissingFolderIsReportedNotCreated)
{
    const auto dir = QString::fromStdString(test::sandbox()) + "/tempcleaner/does-not-exist";
    const auto report = TempCleaner::clean(dir, QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(report.listed);
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST(AppPaths, TemporaryFolderIsPrivateAndNotTheSharedTmp)
{
    const auto dir = paths::temporaryDirectory();
    // Canonical paths resolve links, so a folder that merely links to /tmp would be caught as
    // well.
    EXPECT_NE(QDir(dir).canonicalPath(), QDir("/tmp").canonicalPath());
    EXPECT_EQ(QFileInfo(dir).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                               | QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());
}
