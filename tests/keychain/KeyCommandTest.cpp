// kestrel-cli key … and platform … as a user runs them.
#include "KeyringTestSupport.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace kestrel::test {
namespace {

// The tests start the built executable as a separate process, so argument parsing, exit codes and
// both output streams are covered too.
const QString kCli = QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli");

struct Run {
    // Stays distinct from the codes 0, 1 and 2 that the tests expect of the command.
    int exitCode = -1;
    QString out;
    QString err;
};

Run cli(const QStringList& args, const QByteArray& input = {}, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kCli, args);
    process.write(input);
    // Closing the channel gives the command an end of input. Otherwise one that reads to the end
    // would wait until the time limit.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    // A crashed process may carry a meaningless exit code, so it is reported as -1 and cannot pass
    // for success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Files under `root` whose bytes contain `needle`.
QStringList filesContaining(const QString& root, const QByteArray& needle)
{
    QStringList found;
    // Hidden files are included because settings and caches often live in dot folders. Matching on
    // raw bytes works for binary files as well as text.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

class KeyCommand : public SecretsStayOutOfLogs {
protected:
    void SetUp() override
    {
        SecretsStayOutOfLogs::SetUp();
        // Skipping in SetUp keeps the test body from running, so a build without the command line
        // tool shows skipped tests instead of a row of failures.
        if (!QFileInfo::exists(kCli))
            GTEST_SKIP() << "kestrel-cli is not built (" << kCli.toStdString() << ")";
    }
};

TEST_F(KeyCommand, WithoutSecretServiceTheKeyIsRefusedClearlyAndNeverWrittenToAFile)
{
    // The changes apply to the child process alone. DISPLAY goes too because a D-Bus client
    // without an address may look for a session bus through the X display.
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    const QByteArray key = "nobus-4k9x-7hq2-p0p0";

    const auto set = cli({"key", "set"}, key + "\n", env);
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_TRUE(set.err.contains(QStringLiteral("No Secret Service is reachable"))) << set.err.toStdString();
    EXPECT_TRUE(set.err.contains(QStringLiteral("not saved"))) << set.err.toStdString();
    const auto status = cli({"key", "status"}, {}, env);
    EXPECT_EQ(status.exitCode, 1);
    // The state still goes to standard output while the reason goes to standard error, so a script
    // can read the one without parsing the other.
    EXPECT_EQ(status.out.trimmed(), QStringLiteral("notConfigured"));
    EXPECT_TRUE(status.err.contains(QStringLiteral("No Secret Service is reachable")));

    for (const auto& run : {set, status}) {
        EXPECT_FALSE(run.out.contains(QString::fromUtf8(key)));
        EXPECT_FALSE(run.err.contains(QString::fromUtf8(key)));
    }
    // The sandbox is searched after both commands have run, so a key written as a fallback by
    // either would be found.
    EXPECT_EQ(filesContaining(QString::fromStdString(sandbox()), key), QStringList());
}

TEST_F(KeyCommand, BlankInputChangesNothing)
{
    const auto run = cli({"key", "set"}, " \n");
    // Code 2 sets unusable input apart from the 1 returned when no Secret Service can be reached.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("no stream key"))) << run.err.toStdString();
}

TEST_F(KeyCommand, SetStatusRemoveOnTheDesktopKeyring)
{
    if (auto why = realKeyringUnusable())
        KESTREL_MISSING_REAL_PART() << *why;
    // The surrounding blanks are deliberate: the masked form below begins with the first four
    // visible characters, so they must have been trimmed before saving.
    const QByteArray key = "  abcd-cli-keyring-98yz ";

    // Clears whatever an earlier run left in the keyring. Removing an absent key also exits with
    // 0, so this holds on a fresh one.
    EXPECT_EQ(cli({"key", "remove"}).exitCode, 0);
    const auto set = cli({"key", "set"}, key + "\n");
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_EQ(set.out.trimmed(), QStringLiteral("saved abcd•••yz"));

    const auto status = cli({"key", "status"});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_EQ(status.out, QStringLiteral("configuredActive\nabcd•••yz\n"));

    EXPECT_EQ(cli({"platform", "status"}).out.split('\n').first(), QStringLiteral("selected: none"));
    EXPECT_EQ(cli({"platform", "select", "youtube"}).exitCode, 0);
    const auto platform = cli({"platform", "status"});
    // Readiness needs both parts, the key saved above and the platform just selected.
    EXPECT_TRUE(platform.out.contains(QStringLiteral("selected: youtube\nyoutube: configuredActive\nnext: ready to go live")))
        << platform.out.toStdString();
    EXPECT_NE(cli({"platform", "select", "twitch"}).exitCode, 0);

    const auto removed = cli({"key", "remove"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(cli({"key", "status"}).out, QStringLiteral("notConfigured\n"));
    EXPECT_EQ(cli({"key", "remove"}).exitCode, 0) << "removing a missing key succeeds";

    for (const auto& run : {set, status, platform, removed}) {
        // Searching for the trimmed key catches the padded form as well, since that contains it.
        EXPECT_FALSE(run.out.contains(QString::fromUtf8(key.trimmed())));
        EXPECT_FALSE(run.err.contains(QString::fromUtf8(key.trimmed())));
    }
    EXPECT_EQ(filesContaining(QString::fromStdString(sandbox()), key.trimmed()), QStringList());
}

} // namespace
} // namespace kestrel::test
