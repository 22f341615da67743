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

QString makeDir(const char* name)
{
    const auto dir = QString::fromStdString(test::sandbox()) + "/tempcleaner/" + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

void touch(const QString& path, const QByteArray& data = "x")
{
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

TEST(TempCleaner, RemovesLeftoversSkipsHiddenAndKeepsRecentEntries)
{
    const auto dir = makeDir("mixed");
    touch(dir + "/PiP_old.mp4");
    QDir().mkpath(dir + "/sidecars/nested");
    touch(dir + "/sidecars/nested/back.mp4");
    touch(dir + "/.hidden");
    touch(dir + "/PiP_recording_now.mp4");
    for (const char* old : {"/PiP_old.mp4", "/sidecars/nested/back.mp4", "/sidecars/nested", "/sidecars", "/.hidden"})
        age(dir + old);

    const auto report = TempCleaner::clean(dir, QDateTime::currentDateTimeUtc().addSecs(-60));

    EXPECT_EQ(sorted(report.removed), (QStringList{"PiP_old.mp4", "sidecars"}));
    EXPECT_EQ(report.kept, QStringList{"PiP_recording_now.mp4"});
    EXPECT_TRUE(report.failed.isEmpty());
    EXPECT_EQ(sorted(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)),
              (QStringList{".hidden", "PiP_recording_now.mp4"}));
}

TEST(TempCleaner, AnEntryThatCannotBeRemovedDoesNotStopTheRest)
{
    const auto dir = makeDir("stuck");
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
        touch(dir + "/" + name);
        age(dir + "/" + name);
    }
    const auto report = TempCleaner::clean(dir, QDateTime::currentDateTimeUtc(), [](const QFileInfo& entry) {
        return entry.fileName() == "b.mp4" ? false : TempCleaner::removeEntry(entry);
    });
    EXPECT_EQ(report.failed, QStringList{"b.mp4"});
    EXPECT_EQ(sorted(report.removed), (QStringList{"a.mp4", "c.mp4"}));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"b.mp4"});
}

TEST(TempCleaner, ReadOnlySubfolderIsSkippedWithoutStopping)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may remove read-only folders; the injected failure test covers this path";
    const auto dir = makeDir("readonly");
    QDir().mkpath(dir + "/locked");
    touch(dir + "/locked/inside.mp4");
    touch(dir + "/loose.mp4");
    age(dir + "/locked");
    age(dir + "/loose.mp4");
    QFile::setPermissions(dir + "/locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    const auto report = TempCleaner::clean(dir, QDateTime::currentDateTimeUtc());

    QFile::setPermissions(dir + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(report.failed, QStringList{"locked"});
    EXPECT_EQ(report.removed, QStringList{"loose.mp4"});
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
    EXPECT_NE(QDir(dir).canonicalPath(), QDir("/tmp").canonicalPath());
    EXPECT_EQ(QFileInfo(dir).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                               | QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());
}
