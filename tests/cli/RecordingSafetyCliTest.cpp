// Faults a user meets with the real command line: stop signals, a killed
// recording, a full history disk, and a stream key pasted into the URL.
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

const QString cliPath = QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli");

struct CliResult {
    int exitCode; // -1 when killed by a signal or still running at the bound
    QString out;
    QString err;
};

CliResult finish(QProcess& process, int timeoutMs = 120000)
{
    process.waitForFinished(timeoutMs);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

CliResult runCli(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(cliPath, args);
    return finish(process);
}

QString runtimeTemporary()
{
    return QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/kestrel");
}

QStringList temporaryMovies()
{
    return QDir(runtimeTemporary()).entryList({"*.mp4", "*.mov"}, QDir::Files);
}

// ffprobe's format duration in seconds, or -1 when it cannot read the file.
double probedSeconds(const QString& path)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    probe.waitForFinished(30000);
    bool ok = false;
    const double seconds = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
    return probe.exitCode() == 0 && ok ? seconds : -1;
}

// Seconds of video a player gets from a movie still being written (or cut):
// the last whole video packet's time, read packet by packet.
double playableSeconds(const QString& path)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "quiet", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                            "csv=p=0", path});
    probe.waitForFinished(30000);
    double last = -1;
    for (const auto& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok)
            last = std::max(last, t);
    }
    return last;
}

// The moov box before the first mdat: a regular movie with its index in front.
bool indexInFront(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(1 << 20);
    const auto moov = head.indexOf("moov"), mdat = head.indexOf("mdat"), moof = head.indexOf("moof");
    return moov >= 0 && (mdat < 0 || moov < mdat) && moof < 0;
}

const QStringList synthetic = {"--back", "synthetic", "--front", "synthetic", "--mic", "synthetic"};

} // namespace

TEST(RecordingSafetyCli, StopSignalsFileTheRecordingLikeCtrlC)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        QProcess process;
        process.start(cliPath, QStringList{"record", "--seconds", "600"} + synthetic);
        ASSERT_TRUE(process.waitForStarted());
        // Started once the composed movie holds a second of video.
        const bool recording = kestrel::test::waitUntil([] {
            const auto movies = temporaryMovies();
            return !movies.isEmpty() && playableSeconds(runtimeTemporary() + "/" + movies.first()) >= 1.0;
        }, 60000);
        ASSERT_TRUE(recording) << strsignal(signal);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        const CliResult run = finish(process);
        ASSERT_EQ(run.exitCode, 0) << strsignal(signal) << "\n" << run.err.toStdString();
        const QString folder = run.out.split('\n').first().trimmed();
        const QString movie = folder + "/pip.mp4";
        EXPECT_GE(probedSeconds(movie), 1.0) << strsignal(signal);
        EXPECT_TRUE(indexInFront(movie)) << "a regular movie once stopped";
        EXPECT_TRUE(temporaryMovies().isEmpty()) << "the temporary movie went once filed";
    }
}

TEST(RecordingSafetyCli, KilledRecordingIsRecoveredAtTheNextLaunch)
{
    QProcess process;
    process.start(cliPath, QStringList{"record", "--seconds", "600"} + synthetic);
    ASSERT_TRUE(process.waitForStarted());
    // Killed once the partial movie on disk reaches 4.5 s (no wall-clock
    // wait); while recording, its times run late by the encoder's reordering
    // delay (a tenth of a second), which finishing takes off again.
    QString partial;
    const bool grown = kestrel::test::waitUntil([&] {
        const auto movies = temporaryMovies();
        if (movies.isEmpty())
            return false;
        partial = runtimeTemporary() + "/" + movies.first();
        return playableSeconds(partial) >= 4.5;
    }, 90000);
    // A launch while the recording runs leaves it alone: its writer holds the lock.
    const CliResult during = runCli({"history", "list"});
    EXPECT_FALSE(during.err.contains("recovered")) << during.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(partial));
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    finish(process);
    ASSERT_TRUE(grown) << "the recording never reached 4.5 s on disk";

    const CliResult next = runCli({"history", "list", "--json"});
    ASSERT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_TRUE(next.err.contains("1 recording recovered")) << next.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(partial)) << "filed, then removed from the temporary folder";
    const QJsonArray entries = QJsonDocument::fromJson(next.out.toUtf8()).array();
    ASSERT_FALSE(entries.isEmpty());
    const QString movie = entries[0].toObject()["files"].toArray()[0].toString();
    EXPECT_GE(probedSeconds(movie), 4.0);
    EXPECT_TRUE(indexInFront(movie));

    const CliResult again = runCli({"history", "list"});
    EXPECT_FALSE(again.err.contains("recovered")) << "announced once";
}

// The history on a tiny file system: filing fails, says so with a non-zero
// exit, leaves no broken entry, and the movie is filed once space is back.
TEST(RecordingSafetyCli, FullHistoryDiskFailsLoudlyAndTheMovieIsRecoveredLater)
{
    struct Case {
        const char* what;
        qint64 fillBytes; // written to the 256 KiB disk before recording
    };
    const Case cases[] = {{"nearly-full", 0}, {"full", 256 * 1024}};
    for (const auto& c : cases) {
        const QString mountPoint = QString::fromStdString(kestrel::test::sandbox()) + "/small-disk-" + c.what;
        QDir().mkpath(mountPoint);
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
        if (c.fillBytes) {
            QFile filler(mountPoint + "/filler");
            filler.open(QIODevice::WriteOnly);
            filler.write(QByteArray(c.fillBytes, 'x'));
        }
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", mountPoint);
        const CliResult run = runCli(QStringList{"record", "--seconds", "3"} + synthetic, env);
        const QString history = mountPoint + "/Kestrel/History";
        const QStringList left = QDir(history).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const QStringList kept = temporaryMovies();
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);

        EXPECT_NE(run.exitCode, 0) << c.what;
        EXPECT_TRUE(run.err.contains("could not be filed")) << c.what << "\n" << run.err.toStdString();
        EXPECT_TRUE(left.isEmpty()) << c.what << ": no half-made entry: " << left.join(' ').toStdString();
        ASSERT_EQ(kept.size(), 1) << c.what << ": the movie stays in the temporary folder";

        const CliResult later = runCli({"history", "list", "--json"});
        EXPECT_TRUE(later.err.contains("1 recording recovered")) << c.what << "\n" << later.err.toStdString();
        const QJsonArray entries = QJsonDocument::fromJson(later.out.toUtf8()).array();
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_GE(probedSeconds(entries[0].toObject()["files"].toArray()[0].toString()), 2.0) << c.what;
    }
}

// The temporary folder fills up while recording (a 1 MB file-size limit
// stands in for a full disk): the command stops at once instead of recording
// on into nothing, says so, fails, and what was written is filed next time.
TEST(RecordingSafetyCli, AWriterFailureStopsTheRecordingAtOnceAndKeepsWhatWasWritten)
{
    QProcess process;
    process.setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1'000'000, 1'000'000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(cliPath, QStringList{"record", "--seconds", "600"} + synthetic);
    const CliResult run = finish(process, 120000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    ASSERT_NE(run.exitCode, -1) << "still recording into a full disk\n" << run.err.toStdString();
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("movie writer failed")) << run.err.toStdString();
    ASSERT_EQ(temporaryMovies().size(), 1) << "what was written stays for recovery";

    const CliResult later = runCli({"history", "list", "--json"});
    EXPECT_TRUE(later.err.contains("1 recording recovered")) << later.err.toStdString();
    const QJsonArray entries = QJsonDocument::fromJson(later.out.toUtf8()).array();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_GT(probedSeconds(entries[0].toObject()["files"].toArray()[0].toString()), 0.5);
}

TEST(RecordingSafetyCli, AStreamKeyInTheUrlIsNeverPrintedNorLogged)
{
    // A server that accepts and says nothing: the client logs its connect,
    // then waits; a stop signal ends it.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString pathKey = "live_8412345_Xq9rT2aBcDeF";
    const QString stdinKey = "stdin-key-7Hq2Lm9Zp4";
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTREL_LOG_LEVEL", "debug");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(cliPath, QStringList{"live", "--url",
                                       QStringLiteral("rtmp://127.0.0.1:%1/live2/%2").arg(server.serverPort()).arg(pathKey),
                                       "--key-stdin", "--seconds", "30"}
                               + synthetic);
    ASSERT_TRUE(process.waitForStarted());
    process.write((stdinKey + "\n").toUtf8());
    process.closeWriteChannel();
    QByteArray err;
    const bool connecting = kestrel::test::waitUntil([&] {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
        return err.contains("RTMP connecting to");
    }, 60000);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    CliResult run = finish(process, 60000);
    run.err.prepend(QString::fromUtf8(err));
    if (run.exitCode == -1 && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    ASSERT_TRUE(connecting) << run.err.toStdString();
    const QString all = run.out + run.err;
    EXPECT_FALSE(all.contains(pathKey)) << all.toStdString();
    EXPECT_FALSE(all.contains(stdinKey)) << all.toStdString();
    EXPECT_TRUE(run.out.contains("going live to rtmp://127.0.0.1")) << run.out.toStdString();
    EXPECT_TRUE(all.contains("/live2/<redacted>")) << all.toStdString();
}
