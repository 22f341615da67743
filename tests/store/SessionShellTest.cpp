// kestrel-cli session as a user drives it: commands on standard input,
// property changes on standard output; and one live stream from the shell
// into nginx over RTMPS (started on loopback by scripts/rtmp-peers).
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

using namespace kestrel;

namespace {

// Runs the built command line program as a child process and judges it by exit code, printed text
// and the files it leaves behind. Each run gets its whole input at once, and wait commands inside
// the script set the pace. Recordings are checked by listing the history before and after a
// session and probing the newest movie with ffprobe. The live tests also start local servers, and
// hold a file lock while they use the one stream key in the keyring.
struct Run {
    int exitCode = -1;
    QString out, err;
};

// An exit code of -1 stands for a crash or a run killed at the timeout, so callers can tell both
// from an ordinary error exit.
Run runCli(const QStringList& args, const QByteArray& input, int timeoutMs = 120000)
{
    QProcess process;
    process.start(QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli"), args);
    process.waitForStarted();
    process.write(input);
    // Closing the channel is what gives the program its end of input. Without it a session would
    // go on waiting for commands until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Collects the killed process, so that its exit status and remaining output are final when
        // they are read below.
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

const QStringList synthetic{"--back", "synthetic", "--front", "synthetic", "--mic", "synthetic"};

// The history's entries as `history list --json` prints them, newest first.
QJsonArray historyEntries()
{
    const auto run = runCli({"history", "list", "--json"}, {});
    // Output that is not a JSON array gives an empty array here, which callers see as a history
    // without entries.
    return QJsonDocument::fromJson(run.out.toUtf8()).array();
}

// ffprobe's format duration in seconds, or -1 when it cannot read the file.
double probedSeconds(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    bool ok = false;
    const double seconds = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
    // Empty or non-numeric output clears ok. The -1 then fails a check against a minimum such as
    // 1.0.
    return probe.exitCode() == 0 && ok ? seconds : -1;
}

// A script that ends with a recording just stopped (or still running, or
// live) leaves one more video entry in the history, whose movie plays; the
// shell said it waited for it.
void expectFiledAtQuit(const Run& run, qsizetype entriesBefore, double atLeastSeconds)
{
    const std::string out = run.out.toStdString() + run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("quit: waiting for 1 capture to be filed"))) << out;
    EXPECT_TRUE(run.out.contains(QStringLiteral("quit: filed"))) << out;
    const QJsonArray entries = historyEntries();
    // Asserted because entries[0] is read next. With 4 entries before, exactly 5 must be listed
    // now, so nothing else may file a capture between the two listings.
    ASSERT_EQ(entries.size(), entriesBefore + 1) << out;
    const QJsonObject newest = entries[0].toObject();
    EXPECT_EQ(newest["kind"].toString(), QStringLiteral("video")) << out;
    const QJsonArray files = newest["files"].toArray();
    ASSERT_FALSE(files.isEmpty());
    EXPECT_GE(probedSeconds(files[0].toString()), atLeastSeconds) << files[0].toString().toStdString();
}

} // namespace

// Unknown or malformed commands are answered with a question mark line and the session carries on,
// still ending with exit code 0. The script has no quit command, so the echoed one shows that the
// end of input is handled as a quit.
TEST(SessionShell, RunsCommandsPrintsChangesAndQuitsAtEndOfInput)
{
    const auto run = runCli(QStringList{"session", "--echo"} + synthetic,
                            "bogus\nsize abc\nflash\nborder 8\nzoom +0.5\n# a comment\nmode photo\nwait 1\nshutter\nwait 2\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const char* expected : {"? bogus (type help)", "? size abc (type help)", "flashMode = On", "pipBorderWidth = 8",
                                 "backZoom = 1.5", "captureMode = photo", "photoTriple = 3 images 1080x1920",
                                 "showPhotoPreview = true", "> quit"})
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(expected))) << expected << " in:\n" << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("liveAlert = \"")));
}

TEST(SessionShell, InputEndingRightAfterStoppingARecordingStillFilesIt)
{
    // The history outlasts a single run, so only the difference in size says anything.
    const auto before = historyEntries().size();
    // No wait follows the second shutter, so the input ends while the recording may still be being
    // filed. The two seconds recorded leave a margin over the 1.0 demanded below.
    const auto run = runCli(QStringList{"session"} + synthetic, "mode video\nshutter\nwait 2\nshutter\n");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("isRecording = false"))) << run.out.toStdString();
    expectFiledAtQuit(run, before, 1.0);
}

TEST(SessionShell, WrongSourceIsAUsageError)
{
    const auto run = runCli({"session", "--back", "nonsense"}, {});
    EXPECT_NE(run.exitCode, 0);
    // A crash or timeout is reported as -1, which the check above would accept as nonzero.
    EXPECT_NE(run.exitCode, -1) << "no crash";
}

// The whole path: the store goes live through the shell with the key from
// the keyring, nginx records what it received, the stop opens the preview.
class SessionShellLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests share the desktop keyring's one stream key, which each
        // sets and removes: they take turns (ctest runs them as separate
        // processes, possibly at once).
        keyringTurn = ::open("/tmp/kestrel-tests-stream-key.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (keyringTurn >= 0)
            ::flock(keyringTurn, LOCK_EX);
        if (QProcess::execute(QStringLiteral("sh"), {"-c", "command -v nginx >/dev/null && test -f "
                                                           "/usr/lib/nginx/modules/ngx_rtmp_module.so"}) != 0)
            KESTREL_MISSING_REAL_PART() << "nginx with the RTMP module is not installed";
        peers = QString::fromStdString(test::sandbox()) + QStringLiteral("/store-rtmp-peers");
        if (QProcess::execute(script, {"start", peers}) != 0)
            KESTREL_MISSING_REAL_PART() << "scripts/rtmp-peers could not start the servers";
        // TearDown stops the servers only when this is set, so a SetUp that ends earlier has
        // nothing to stop.
        started = true;
        QFile file(peers + QStringLiteral("/peers.env"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QTextStream lines(&file);
        while (!lines.atEnd()) {
            const QString line = lines.readLine();
            // Splits at the first equals sign, so a value may contain more of them.
            // RTMPS_PORT=4443 has it at 10, giving left(10) as the name and mid(11) as the value.
            // Lines without a sign (-1) or without a name (0) are skipped.
            const int equals = line.indexOf(u'=');
            if (equals > 0)
                env[line.left(equals)] = line.mid(equals + 1);
        }
    }
    // Runs even when SetUp failed, hence the two guards. The servers stop before the lock is
    // released, so the next test process doesn't begin while these are still up.
    void TearDown() override
    {
        if (started)
            QProcess::execute(script, {"stop", peers});
        if (keyringTurn >= 0)
            ::close(keyringTurn);
    }

    const QString script = QStringLiteral(KESTREL_SOURCE_DIR "/scripts/rtmp-peers");
    QString peers;
    bool started = false;
    int keyringTurn = -1;
    // Reading a missing name with [] yields an empty string, not an error.
    std::map<QString, QString> env;
};

TEST_F(SessionShellLive, GoesLiveIntoNginxOverRtmpsAndStopsIntoThePreview)
{
    const QString key = env["TEST_KEY"];
    // The key goes in through standard input, which keeps it off the command line.
    const auto set = runCli({"key", "set"}, (key + u'\n').toUtf8());
    if (set.exitCode != 0)
        KESTREL_MISSING_REAL_PART() << "no desktop keyring here: " << set.err.toStdString();

    const auto run = runCli(QStringList{"session", "--echo", "--ingest-host", "localhost:" + env["RTMPS_PORT"],
                                        "--ca-file", env["CA_FILE"]} + synthetic,
                            "mode live\nshutter\nwait 6\nstate\nshutter\nwait 4\n", 180000);
    // Removed before the first assertion on the run, because a failed ASSERT returns at once and
    // would leave the key in the keyring.
    runCli({"key", "remove"}, {});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::string out = run.out.toStdString();
    // Gives the position of the first occurrence, or -1 when the text is absent.
    const auto at = [&](const char* text) { return run.out.indexOf(QString::fromUtf8(text)); };
    // The comparisons below need this: were the text missing, its -1 would be less than any
    // position found, and they would pass without proving an order.
    ASSERT_GE(at("isStreaming = true"), 0) << out << run.err.toStdString();
    EXPECT_GT(at("isRecording = true"), at("isStreaming = true")) << "the local recording starts with the stream";
    EXPECT_GT(at("isStreaming = false"), at("isStreaming = true")) << out;
    EXPECT_GT(at("showPreview = true"), at("isStreaming = false")) << out;
    EXPECT_TRUE(run.out.contains(QStringLiteral("streamer = publishing"))) << out;
    EXPECT_FALSE(run.out.contains(QStringLiteral("liveAlert = \""))) << out;
    EXPECT_FALSE(run.out.contains(key) || run.err.contains(key)) << "the stream key never appears";

    // The server's recording is looked up under the stream key, the name the stream was published
    // with.
    const QString recording = env["RECORD_DIR"] + u'/' + key + QStringLiteral(".flv");
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height",
                                            "-of", "csv=p=0", recording});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString streams = QString::fromUtf8(probe.readAllStandardOutput());
    // The codec name and type are accepted in either order. Only the first form also checks the
    // portrait size.
    EXPECT_TRUE(streams.contains(QStringLiteral("h264,video,1080,1920")) || streams.contains(QStringLiteral("video,h264")))
        << streams.toStdString();
    EXPECT_TRUE(streams.contains(QStringLiteral("audio"))) << streams.toStdString();
}

// Input that ends while live: quitting ends the stream and files its local recording.
TEST_F(SessionShellLive, InputEndingWhileLiveFilesTheLocalRecording)
{
    const QString key = env["TEST_KEY"];
    const auto set = runCli({"key", "set"}, (key + u'\n').toUtf8());
    if (set.exitCode != 0)
        KESTREL_MISSING_REAL_PART() << "no desktop keyring here: " << set.err.toStdString();
    const auto before = historyEntries().size();
    const auto run = runCli(QStringList{"session", "--ingest-host", "localhost:" + env["RTMPS_PORT"], "--ca-file",
                                        env["CA_FILE"]} + synthetic,
                            "mode live\nshutter\nwait 6\n", 180000);
    runCli({"key", "remove"}, {});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Without a recording under way there would be nothing to file at quit, so the test ends here
    // with the output at hand.
    ASSERT_TRUE(run.out.contains(QStringLiteral("isRecording = true"))) << run.out.toStdString() << run.err.toStdString();
    // The minimum is far below the six seconds waited, because connecting takes part of that time
    // and the recording starts only with the stream.
    expectFiledAtQuit(run, before, 1.0);
}
