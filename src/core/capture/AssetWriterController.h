#pragma once

#include "platform/media/EncoderSpeedGovernor.h"
#include "platform/media/H264Encoder.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrel {

class MovieEncoder;
class SerialQueue;

// A failure the caller may show: domain, code and a readable description.
class WriterError : public std::runtime_error {
public:
    WriterError(QString domain, int code, const QString& description)
        : std::runtime_error(description.toStdString()), domain(std::move(domain)), code(code) {}
    QString domain;
    int code;
};

// Writes the composed picture and the microphone into one MPEG-4 movie while
// the user records (H.264 High 5 Mbit/s, AAC mono 48 kHz 128 kbit/s).
//
// Every operation runs synchronously on the serial "pip.writer.queue", or
// directly when the caller already is on it; callers are the composition
// queue (video), the audio queue and the main thread (prepare, finish,
// discard). Encoding runs behind the writer queue on its own thread with a
// bounded hand-off: when it is full the frame is dropped and counted, so
// composition never waits for the encoder.
//
// Before it comes to that, the encoder is made faster: as frames queue up
// for it, x264 steps from its preset to faster ones (veryfast → superfast →
// ultrafast, see EncoderSpeedGovernor for when) and back once it keeps up.
// Each change is logged. The movie keeps its profile (High) throughout.
//
// Destroying the controller cancels any writing and deletes an unfinished file.
class AssetWriterController {
public:
    enum class LifecycleState { idle, prepared, writing, finishing };
    enum class SpeedPolicy {
        adaptive, // faster presets while the encoder falls behind
        fixed     // the configured preset throughout
    };

    struct Options {
        int videoBitrateBps = 5'000'000;
        int audioBitrateBps = 128'000;
        int encoderQueueDepth = 6; // video frames waiting for the encoder before drops
        QString directory;         // default: the app's temporary folder
        QLocale locale = QLocale::system();
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        H264Encoder::Speed speed = H264Encoder::Speed::veryfast; // the preset a movie starts at
        SpeedPolicy speedPolicy = SpeedPolicy::adaptive;
        EncoderSpeedGovernor::Options governor;                  // levels are counted from `speed`
        H264Encoder::Threading threading = H264Encoder::Threading::frames;
        int encoderThreads = 0;                                  // 0: x264 chooses from the cores
    };

    struct Stats {
        long framesAppended = 0;
        long framesDropped = 0; // encoder busy or no buffer
        long audioChunksAppended = 0;
        long audioChunksDropped = 0; // the encoder held more sound than the bound
        H264Encoder::Speed speed = H264Encoder::Speed::veryfast; // the preset now asked of x264
        long speedStepsDown = 0;
        long speedStepsUp = 0;
    };

    // Renders the frame into `target` (NV12, the prepared size, BT.709 video
    // range: the encoder's own input, so nothing is converted twice). False
    // drops the frame.
    using Render = std::function<bool(PixelBuffer& target)>;
    using Completion = std::function<void(std::optional<QString> file)>;

    AssetWriterController();
    explicit AssetWriterController(Options options);
    ~AssetWriterController();

    // New movie file; throws WriterError("AssetWriterController", 1, "Writer is busy")
    // unless idle, or the encoder's error when the file cannot be created.
    void prepare(int width, int height);
    bool isActive();
    bool hasStarted();
    void startIfNeeded(MediaTime time);
    void appendVideo(const Render& render, MediaTime time);
    void appendAudio(const AudioChunk& chunk);
    // `completion` runs on the writer queue.
    void finish(Completion completion);
    void discardIfUnstarted();

    LifecycleState lifecycle();
    std::optional<QString> outputPath();
    Stats stats();

    // "PiP_" + short date and medium time in `locale`, with "/"→"-", ","
    // removed, " "→"_", ":"→"-", + ".mp4".
    static QString fileName(const QDateTime& when, const QLocale& locale);

private:
    template <typename F>
    auto onQueue(F&& f);
    void reset();
    void deleteOutput();
    void encoderFailed();
    void adaptSpeed(MediaTime time);

    Options options_;
    std::unique_ptr<SerialQueue> writerQueue_;
    std::unique_ptr<SerialQueue> encoderQueue_;

    // writer queue state
    std::optional<QString> outputURL_;
    std::shared_ptr<MovieEncoder> encoder_;
    std::unique_ptr<PixelBufferPool> pool_;
    std::optional<MediaTime> startTime_;
    std::optional<MediaTime> lastPTS_;
    LifecycleState lifecycle_ = LifecycleState::idle;
    Stats stats_;
    std::optional<EncoderSpeedGovernor> governor_;
    int width_ = 0;
    int height_ = 0;

    // shared with the encoder thread
    std::shared_ptr<std::atomic<int>> videoInFlight_;
    std::shared_ptr<std::atomic<int>> audioInFlight_; // sample frames
    std::shared_ptr<std::atomic<bool>> encoderFailed_;
};

} // namespace kestrel
