#pragma once

#include "core/services/HistoryStore.h"
#include "core/services/MediaStorageWorker.h"
#include "platform/media/PixelBuffer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace kestrel::test {

// A new empty folder inside the sandbox.
inline QString freshFolder(const char* name)
{
    // An inline function has one static counter across all test sources, so a name is not handed
    // out twice within a process, even from several threads.
    static std::atomic<int> counter{0};
    const QString path = QString::fromStdString(sandbox()) + QStringLiteral("/%1-%2").arg(name).arg(counter++);
    QDir().mkpath(path);
    return path;
}

inline bool runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    // A program that cannot start, runs over 60 seconds, crashes or returns a non-zero code fails
    // the test. The exit code means something only after a normal exit, so it is checked last.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                      << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// A real H.264 MP4 made by the ffmpeg tool: left half red, right half blue
// (so orientation shows), `width`×`height`, optionally tagged with a
// display rotation (clockwise degrees).
inline QString makeMovie(const QString& path, int width, int height, int rotation = 0)
{
    // ffmpeg cannot rewrite a file in place, so a tagged movie is encoded under a side name first
    // and then copied to the final path with the tag.
    const QString plain = rotation ? path + QStringLiteral(".plain.mp4") : path;
    // Half the width serves as both the start and the width of the blue box: at 160 × 120 it
    // begins at x = 80 and is 80 wide.
    const QString graph = QStringLiteral("color=c=red:s=%1x%2:r=30:d=0.5,drawbox=x=%3:y=0:w=%3:h=%2:color=blue:t=fill")
                              .arg(width).arg(height).arg(width / 2);
    runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", graph, "-c:v", "libx264", "-pix_fmt",
                                       "yuv420p", plain});
    if (rotation) {
        runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                                           QStringLiteral("rotate=%1").arg(rotation), path});
        QFile::remove(plain);
    }
    return path;
}

// An opaque BGRA picture of one colour.
inline ConstPixelBufferRef solidImage(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    auto image = std::make_shared<PixelBuffer>(PixelFormat::bgra, width, height);
    for (int y = 0; y < height; ++y) {
        // Rows are found through the stride, which may be larger than 4 × width.
        auto* row = image->data(0) + static_cast<std::ptrdiff_t>(y) * image->stride(0);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

template <typename T>
T await(QFuture<T> future)
{
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
    return future.result();
}
inline void await(QFuture<void> future)
{
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
}

// Lets every queued worker job and its main-thread completion run.
inline void settle(HistoryStore& store)
{
    // The empty job returns once everything queued before it has run, and processEvents then
    // delivers the completions. Those may queue new work, such as the reload after filing, hence
    // several rounds.
    for (int round = 0; round < 6; ++round) {
        store.worker().queue().sync([] {});
        QCoreApplication::processEvents();
    }
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& data)
{
    // Everything before the last slash is the folder: "/a/b/c.txt" gives "/a/b".
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    // ASSERT_TRUE returns from the function on failure, so this helper has to stay void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// The sandbox's home Trash ({data}/Trash, under Qt's test mode in HOME),
// with its data folder made so that the Trash can be.
inline QString trashFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(data);
    return data + QStringLiteral("/Trash");
}

// While alive, the Trash takes nothing in: its "files" folder is a plain
// file, so a move into it fails as on a filesystem without a Trash.
class RefusingTrash {
public:
    RefusingTrash()
        : files_(trashFolder() + QStringLiteral("/files"))
        , aside_(files_ + QStringLiteral(".aside"))
    {
        QDir().mkpath(trashFolder());
        if (QFileInfo(files_).isDir()) {
            EXPECT_TRUE(QDir().rename(files_, aside_));
        }
        writeFile(files_, "not a folder");
    }
    ~RefusingTrash()
    {
        QFile::remove(files_);
        if (QFileInfo(aside_).isDir()) {
            EXPECT_TRUE(QDir().rename(aside_, files_));
        }
    }
    RefusingTrash(const RefusingTrash&) = delete;
    RefusingTrash& operator=(const RefusingTrash&) = delete;

private:
    QString files_;
    QString aside_;
};

} // namespace kestrel::test
