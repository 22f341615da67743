// Reloading a history of 1,000 captures: listing and decoding every record,
// finding the newest thumbnail (a full-size 1080×1920 JPEG), and the whole
// store round trip through the event loop. For comparison, FFmpeg's time to
// decode the same thumbnail is printed at the end. "CPU" is the whole
// process (the worker thread included): on a loaded machine it is the
// figure that compares.
#include "core/services/HistoryStore.h"
#include "core/services/JpegCodec.h"
#include "core/services/MediaStorageWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

using namespace kestrel;

namespace {

constexpr int entryCount = 1000;
QString baseDirectory;
QString newestThumbnail;

// 1,000 photo records; the newest has a 1080×1920 thumbnail, the others a small one.
void buildHistory()
{
    static QTemporaryDir root;
    baseDirectory = root.path() + "/History";
    MediaStorageWorker worker(baseDirectory);
    auto full = std::make_shared<PixelBuffer>(PixelFormat::bgra, 1080, 1920);
    for (int y = 0; y < 1920; ++y)
        for (int x = 0; x < 1080 * 4; ++x)
            full->data(0)[y * full->stride(0) + x] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xff);
    const QByteArray big = *jpeg::encode(*full, MediaStorageWorker::thumbnailQuality);
    const QByteArray small = *jpeg::encode(PixelBuffer(PixelFormat::bgra, 108, 192), MediaStorageWorker::thumbnailQuality);
    worker.queue().sync([&] {
        worker.ensureBaseDirectory();
        for (int i = 0; i < entryCount; ++i) {
            HistoryEntry entry;
            entry.id = QUuid::createUuid();
            entry.createdAt = 800000000.0 + i * 1.5;
            entry.kind = i % 2 ? CaptureKind::photo : CaptureKind::video;
            entry.items = entry.kind == CaptureKind::photo ? QStringList{"composed.jpg", "full.jpg", "pip.jpg"}
                                                           : QStringList{"pip.mp4", "back.mp4", "front.mp4"};
            const QString folder = worker.folderPath(entry.id);
            QDir().mkpath(folder);
            worker.writeRecord(entry, folder);
            QFile thumb(folder + "/thumb.jpg");
            thumb.open(QIODevice::WriteOnly);
            thumb.write(i == entryCount - 1 ? big : small);
            if (i == entryCount - 1)
                newestThumbnail = thumb.fileName();
        }
    });
}

void BM_LoadEntries(benchmark::State& state)
{
    MediaStorageWorker worker(baseDirectory);
    for (auto _ : state) {
        auto entries = worker.queue().sync([&] { return worker.loadEntries(); });
        if (entries.size() != entryCount)
            state.SkipWithError("wrong entry count");
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}
BENCHMARK(BM_LoadEntries)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FindLatestThumbnail(benchmark::State& state)
{
    MediaStorageWorker worker(baseDirectory);
    const auto entries = worker.queue().sync([&] { return worker.loadEntries(); });
    for (auto _ : state) {
        auto found = worker.queue().sync([&] { return worker.findLatestThumbnail(entries); });
        if (!found.second || found.second->width() != 1080)
            state.SkipWithError("newest thumbnail not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindLatestThumbnail)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A new store each time: first load plus the newest thumbnail, as at app start.
void BM_StoreColdReload(benchmark::State& state)
{
    for (auto _ : state) {
        HistoryStore store(baseDirectory);
        bool haveThumbnail = false;
        QObject::connect(&store, &HistoryStore::latestThumbnailChanged, [&] { haveThumbnail = true; });
        while (!haveThumbnail)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (store.entries().size() != entryCount)
            state.SkipWithError("wrong entry count");
    }
}
BENCHMARK(BM_StoreColdReload)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// reload() after a capture: the list is reread, the newest thumbnail comes from the cache.
void BM_StoreWarmReload(benchmark::State& state)
{
    HistoryStore store(baseDirectory);
    int published = 0;
    QObject::connect(&store, &HistoryStore::latestThumbnailChanged, [&] { ++published; });
    while (published == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        const int before = published;
        store.reload();
        while (published == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_StoreWarmReload)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// FFmpeg decoding the same 1080×1920 thumbnail (its own -benchmark figure, no process start).
void printFfmpegDecode()
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-benchmark", "-i", newestThumbnail, "-f", "null", "-"});
    if (!ffmpeg.waitForFinished(30000)) {
        std::printf("ffmpeg not available for the comparison\n");
        return;
    }
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    const auto line = log.split('\n').filter("bench: utime").value(0);
    std::printf("FFmpeg decoding the same 1080x1920 thumbnail (ffmpeg -benchmark, whole run incl. open): %s\n",
                qPrintable(line.trimmed()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    buildHistory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printFfmpegDecode();
    return 0;
}
