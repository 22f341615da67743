#pragma once

#include "platform/SerialQueue.h"
#include "platform/camera/CameraSource.h"
#include "platform/media/PixelBuffer.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel::test {

// What a test keeps of a delivered frame (not the buffer: holding buffers
// would drain the bounded pools and stall delivery).
struct FrameInfo {
    PixelFormat format;
    int width;
    int height;
    MediaTime pts;
};

// Collects what an output hands over, noting whether it arrived on the
// expected queue.
struct FrameLog {
    explicit FrameLog(SerialQueue* expectedQueue = nullptr) : queue(expectedQueue) {}

    void add(const VideoFrame& frame)
    {
        std::lock_guard lock(mutex);
        frames.push_back({frame.buffer->format(), frame.buffer->width(), frame.buffer->height(), frame.pts});
        if (queue && !queue->isCurrent())
            offQueue = true;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::vector<FrameInfo> snapshot()
    {
        std::lock_guard lock(mutex);
        return frames;
    }

    SerialQueue* queue;
    std::mutex mutex;
    std::vector<FrameInfo> frames;
    std::atomic<bool> offQueue{false};
};

// Average luma of a rectangle of an NV12 picture.
inline double meanLuma(const PixelBuffer& buffer, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += buffer.data(0)[static_cast<std::size_t>(y) * buffer.stride(0) + x];
    return sum / ((x1 - x0) * (y1 - y0));
}

// A short test movie made with the ffmpeg tool (H.264 test pattern + AAC
// sine); created once per path.
inline bool makeTestMovie(const std::string& path, int width = 320, int height = 240, int seconds = 2, int fps = 25)
{
    if (QFile::exists(QString::fromStdString(path)))
        return true;
    QProcess ffmpeg;
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(size).arg(fps).arg(seconds), "-f", "lavfi",
                  "-i", QStringLiteral("sine=frequency=660:sample_rate=44100:duration=%1").arg(seconds), "-c:v", "libx264",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", QString::fromStdString(path)});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace kestrel::test
