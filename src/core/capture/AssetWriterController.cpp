/*
 * Writes one movie at a time through two serial queues: the writer queue owns the state, and the
 * encoder queue runs the slow encoder calls in the order they were handed over. A recording goes
 * through prepare(), startIfNeeded(), the append calls and finish(); media offered before the
 * start time is set is ignored. The queues share only atomic in-flight counts and a failure flag,
 * which the writer side polls on its next call. The finished file is reported back on the writer
 * queue.
 */
#include "core/capture/AssetWriterController.h"

#include "platform/media/MovieEncoder.h"
#include "platform/AppPaths.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrel {

namespace {
constexpr std::int32_t kMovieTimescale = 90000;
// Sound waiting for the encoder, in seconds of sound rather than chunks: a
// sound server's chunks can be 128 frames, and a stall of the video encode
// must not cost the movie its sound.
constexpr double kMaxAudioSecondsInFlight = 8.0;
const QString kDomain = QStringLiteral("AssetWriterController");

QString mediumTimeFormat(const QLocale& locale)
{
    // Qt has no "medium" time style: the short one plus seconds.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // A locale whose short format already has seconds is left alone. Otherwise "h:mm AP" has "mm"
    // at index 2, so ":ss" goes in at 4 and gives "h:mm:ss AP"; a format without "mm" stays
    // without seconds.
    if (!format.contains(QLatin1Char('s'))) {
        const auto minutes = format.indexOf(QLatin1String("mm"));
        if (minutes >= 0)
            format.insert(minutes + 2, QStringLiteral(":ss"));
    }
    return format;
}
} // namespace

// Blocks the caller until `f` has run and hands back its result. Private helpers such as
// adaptSpeed(), reset() and deleteOutput() don't come through here: they expect to be on the
// writer queue already, or in the destructor after it has gone.
template <typename F>
auto AssetWriterController::onQueue(F&& f)
{
    return writerQueue_->sync(std::forward<F>(f));
}

AssetWriterController::AssetWriterController()
    : AssetWriterController(Options{})
{
}

AssetWriterController::AssetWriterController(Options options)
    : options_(std::move(options))
    , writerQueue_(std::make_unique<SerialQueue>("pip.writer.queue"))
    , encoderQueue_(std::make_unique<SerialQueue>("pip.encoder.queue"))
    , videoInFlight_(std::make_shared<std::atomic<int>>(0))
    , audioInFlight_(std::make_shared<std::atomic<int>>(0))
    , encoderFailed_(std::make_shared<std::atomic<bool>>(false))
{
    if (options_.directory.isEmpty())
        options_.directory = paths::temporaryDirectory();
}

AssetWriterController::~AssetWriterController()
{
    // Let the encoder finish what it holds (a finish in progress completes and
    // reports back), then run those reports, then dispose of what is left.
    encoderQueue_.reset();
    // Has to go second: the task that finishes a movie posts its report to this queue from the
    // encoder thread, and that report uses members of this object.
    writerQueue_.reset();
    if (encoder_) { // a movie that never completed
        encoder_->cancel();
        deleteOutput();
    }
}

// For example, "1/2/24, 3:04:05 PM" becomes "PiP_1-2-24_3-04-05_PM.mp4". The extension is four
// characters long, which prepare() relies on when it numbers a name.
QString AssetWriterController::fileName(const QDateTime& when, const QLocale& locale)
{
    QString text = locale.toString(when.date(), QLocale::ShortFormat) + QStringLiteral(", ")
        + locale.toString(when.time(), mediumTimeFormat(locale));
    text.replace(QLatin1Char('/'), QLatin1Char('-'));
    text.remove(QLatin1Char(','));
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    text.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("PiP_") + text + QStringLiteral(".mp4");
}

void AssetWriterController::prepare(int width, int height)
{
    onQueue([&] {
        // A recording whose encoder failed counts as idle once the failure has been noticed, so a
        // new one may be prepared without finish() having run.
        if (lifecycle_ != LifecycleState::idle)
            throw WriterError(kDomain, 1, QStringLiteral("Writer is busy"));
        startTime_.reset();
        lastPTS_.reset();
        stats_ = {};

        // Two recordings within one second would get the same name; the
        // earlier one may not be filed yet, so never overwrite: pick a free name.
        QDir dir(options_.directory);
        dir.mkpath(QStringLiteral("."));
        const QString base = fileName(options_.now(), options_.locale);
        QString path = dir.filePath(base);
        // chopped(4) takes off ".mp4", so a second "PiP_x.mp4" becomes "PiP_x_2.mp4", then
        // "PiP_x_3.mp4" and so on.
        for (int n = 2; QFileInfo::exists(path); ++n)
            path = dir.filePath(base.chopped(4) + QStringLiteral("_%1.mp4").arg(n));
        outputURL_ = path;

        // Fresh objects instead of resetting the old ones: encoder tasks still queued from an
        // earlier movie hold the previous flag and counters, and so can't mark this movie as
        // failed or lower its counts.
        encoderFailed_ = std::make_shared<std::atomic<bool>>(false);
        videoInFlight_ = std::make_shared<std::atomic<int>>(0);
        audioInFlight_ = std::make_shared<std::atomic<int>>(0);
        auto encoder = std::make_shared<MovieEncoder>();
        MovieEncoder::Settings settings;
        settings.width = width;
        settings.height = height;
        settings.videoBitrateBps = options_.videoBitrateBps;
        settings.audioBitrateBps = options_.audioBitrateBps;
        settings.videoTimescale = kMovieTimescale;
        settings.speed = options_.speed;
        settings.threading = options_.threading;
        settings.encoderThreads = options_.encoderThreads;
        if (!encoder->open(QFile::encodeName(path).toStdString(), settings)) {
            const auto reason = QString::fromStdString(encoder->errorText());
            encoder->cancel();
            encoder_.reset();
            deleteOutput();
            reset();
            log::error(log::Category::capture, "Movie writer could not be created: %{public}s", reason.toStdString());
            throw WriterError(kDomain, 2, reason);
        }
        encoder_ = std::move(encoder);
        width_ = width;
        height_ = height;
        // Two buffers more than may be in flight: with the default depth of 6 that is 8, so a
        // frame can be rendered while six are held by the encoder queue.
        pool_ = std::make_unique<PixelBufferPool>(PixelFormat::nv12, width, height, options_.encoderQueueDepth + 2);
        stats_.speed = options_.speed;
        governor_.reset();
        if (options_.speedPolicy == SpeedPolicy::adaptive) {
            auto governor = options_.governor;
            // Levels count up from the configured preset, with level 0 being that preset itself.
            // If it sits at index 1 of 3, two levels remain, and adaptSpeed() maps level 1 to
            // index 2.
            governor.levels = H264Encoder::speedCount - static_cast<int>(options_.speed);
            governor_.emplace(governor);
        }
        // Set last, so a failed open leaves the controller idle and ready for another prepare().
        lifecycle_ = LifecycleState::prepared;
    });
}

bool AssetWriterController::isActive()
{
    return onQueue([&] { return lifecycle_ == LifecycleState::prepared || lifecycle_ == LifecycleState::writing; });
}

bool AssetWriterController::hasStarted()
{
    return onQueue([&] { return startTime_.has_value(); });
}

// Fixes the zero point that both video and audio times are measured from. Only the first call
// after prepare() counts; later ones leave the time as it is.
void AssetWriterController::startIfNeeded(MediaTime time)
{
    onQueue([&] {
        if (lifecycle_ != LifecycleState::prepared || !encoder_ || startTime_)
            return;
        startTime_ = time;
        lifecycle_ = LifecycleState::writing;
    });
}

// Runs on the writer queue. The state falls back to idle so that appends stop, but encoder_ and
// startTime_ stay: finish() needs them to close the encoder and to decide whether the partial file
// is kept.
void AssetWriterController::encoderFailed()
{
    if (lifecycle_ == LifecycleState::writing)
        lifecycle_ = LifecycleState::idle;
}

// Writer queue. Asks the encoder for another preset when the governor says
// so; the request is queued ahead of the frame being offered.
void AssetWriterController::adaptSpeed(MediaTime time)
{
    if (!governor_)
        return;
    const int waiting = videoInFlight_->load();
    const auto change = governor_->observe(time.seconds(), waiting, options_.encoderQueueDepth);
    if (change == EncoderSpeedGovernor::Change::none)
        return;
    const auto from = stats_.speed;
    const auto to = static_cast<H264Encoder::Speed>(static_cast<int>(options_.speed) + governor_->level());
    // Records the preset asked for, before the encoder thread has applied it; a refusal is logged
    // and doesn't change this value.
    stats_.speed = to;
    if (change == EncoderSpeedGovernor::Change::stepDown) {
        ++stats_.speedStepsDown;
        log::notice(log::Category::capture, "Movie encoder falling behind (%d frames waiting): x264 preset %{public}s -> %{public}s",
                    waiting, H264Encoder::name(from), H264Encoder::name(to));
    } else {
        ++stats_.speedStepsUp;
        log::notice(log::Category::capture, "Movie encoder keeping up again: x264 preset %{public}s -> %{public}s",
                    H264Encoder::name(from), H264Encoder::name(to));
    }
    encoderQueue_->async([encoder = encoder_, to, failed = encoderFailed_] {
        if (!failed->load() && !encoder->setSpeed(to))
            log::error(log::Category::capture, "x264 refused the preset %{public}s", H264Encoder::name(to));
    });
}

void AssetWriterController::appendVideo(const Render& render, MediaTime time)
{
    onQueue([&] {
        if (encoderFailed_->load())
            encoderFailed();
        if (lifecycle_ != LifecycleState::writing || !pool_ || !encoder_)
            return;
        adaptSpeed(time);
        // Checked before rendering, so a frame that can't be queued costs no drawing. The count
        // includes the frame being encoded, as it drops only after encodeVideo() returns.
        if (videoInFlight_->load() >= options_.encoderQueueDepth) {
            ++stats_.framesDropped; // the encoder is not ready for more
            return;
        }
        PixelBufferRef buffer = pool_->acquire();
        if (!buffer || !render(*buffer)) {
            ++stats_.framesDropped;
            return;
        }
        MediaTime t = time;
        // The first frame is pulled back to the start time, so the picture begins at zero even
        // when it arrives later than the start.
        if (!lastPTS_ && startTime_ && t > *startTime_)
            t = *startTime_;
        // Keeps timestamps strictly rising. With a timescale of 90000, a frame at 900 that follows
        // one at 900 is moved to 901.
        if (lastPTS_ && t <= *lastPTS_)
            t = *lastPTS_ + MediaTime{1, t.timescale};
        lastPTS_ = t;
        ++stats_.framesAppended;

        const MediaTime relative = t - *startTime_;
        videoInFlight_->fetch_add(1);
        // The task owns the buffer, encoder and counters through shared references, so they
        // outlive a reset() on the writer queue. After one failure the remaining tasks skip
        // encoding but still lower the count.
        encoderQueue_->async([encoder = encoder_, buffer, relative, inFlight = videoInFlight_, failed = encoderFailed_] {
            if (!failed->load() && !encoder->encodeVideo(*buffer, relative)) {
                failed->store(true);
                log::error(log::Category::capture, "Movie writer failed: %{public}s", encoder->errorText());
            }
            inFlight->fetch_sub(1);
        });
    });
}

void AssetWriterController::appendAudio(const AudioChunk& chunk)
{
    onQueue([&] {
        if (encoderFailed_->load())
            encoderFailed();
        if (lifecycle_ != LifecycleState::writing || !startTime_ || !encoder_ || chunk.samples.empty())
            return;
        const int frames = chunk.frameCount();
        const int rate = chunk.sampleRate > 0 ? chunk.sampleRate : 48000;
        // At 48000 Hz the bound is 8 × 48000 = 384000 sample frames. With 383600 waiting, a chunk
        // of 480 would make 384080 and is dropped. Only the first drop of a movie is logged; the
        // rest are just counted.
        if (audioInFlight_->load() + frames > static_cast<int>(kMaxAudioSecondsInFlight * rate)) {
            if (++stats_.audioChunksDropped == 1)
                log::error(log::Category::capture, "Movie encoder is %.1f s of sound behind; sound is being dropped",
                           kMaxAudioSecondsInFlight);
            return;
        }
        ++stats_.audioChunksAppended;
        const MediaTime relative = chunk.pts - *startTime_;
        // The samples are copied because the chunk belongs to the caller and may be gone when the
        // encoder thread gets to it.
        auto samples = std::make_shared<std::vector<float>>(chunk.samples);
        audioInFlight_->fetch_add(frames);
        encoderQueue_->async([encoder = encoder_, samples, frames, relative, inFlight = audioInFlight_, failed = encoderFailed_] {
            if (!failed->load() && !encoder->encodeAudio(samples->data(), frames, relative)) {
                failed->store(true);
                log::error(log::Category::capture, "Movie writer failed: %{public}s", encoder->errorText());
            }
            inFlight->fetch_sub(frames);
        });
    });
}

// Takes one of three ways: with no encoder, or a finish already under way, it reports no file at
// once; a movie being written is completed in the background; one that never started or has failed
// is cancelled before this returns. `completion` gets a path only when the encoder finished
// without error.
void AssetWriterController::finish(Completion completion)
{
    onQueue([&] {
        if (!encoder_) {
            completion(std::nullopt);
            reset();
            return;
        }
        if (lifecycle_ == LifecycleState::finishing) {
            completion(std::nullopt);
            return;
        }
        if (encoderFailed_->load())
            encoderFailed();
        if (startTime_ && lifecycle_ == LifecycleState::writing) {
            lifecycle_ = LifecycleState::finishing;
            auto encoder = encoder_;
            // Queued behind the frames and sound already handed over, so those are encoded before
            // the movie is closed. The caller doesn't wait for it.
            encoderQueue_->async([this, encoder, completion = std::move(completion)] {
                const bool ok = encoder->finish();
                if (!ok)
                    log::error(log::Category::capture, "Movie could not be finished: %{public}s", encoder->errorText());
                writerQueue_->async([this, ok, encoder, completion] {
                    if (encoder != encoder_) // a newer recording replaced this one; only report
                        return completion(std::nullopt);
                    std::optional<QString> file;
                    if (ok)
                        file = outputURL_;
                    else
                        deleteOutput();
                    encoder_.reset();
                    // Reset comes before the report, so the completion finds the controller idle
                    // and may prepare the next movie from inside it.
                    reset();
                    completion(file);
                });
            });
            return;
        }
        auto encoder = encoder_;
        encoder_.reset();
        // Waits for the tasks queued earlier, so cancel() never runs alongside an encode call and
        // the file is closed before it is deleted.
        encoderQueue_->sync([&] { encoder->cancel(); });
        // A writer that failed mid-recording (a full disk) leaves fragments
        // that play up to the failure: they stay for the launch recovery.
        if (encoderFailed_->load() && startTime_)
            log::error(log::Category::capture, "Movie writer failed; the part written so far stays at %{public}s",
                       outputURL_.value_or(QString()).toStdString());
        else
            deleteOutput();
        completion(std::nullopt);
        reset();
    });
}

// Drops a prepared movie that never received a start time, along with its file. Once startTime_ is
// set this does nothing, and the recording has to end through finish().
void AssetWriterController::discardIfUnstarted()
{
    onQueue([&] {
        if (startTime_)
            return;
        if (encoder_) {
            auto encoder = encoder_;
            encoder_.reset();
            encoderQueue_->sync([&] { encoder->cancel(); });
            deleteOutput();
        }
        reset();
    });
}

AssetWriterController::LifecycleState AssetWriterController::lifecycle()
{
    return onQueue([&] {
        // The encoder thread only raises a flag, so it is turned into a state change here;
        // otherwise a failure would stay hidden until the next append or finish.
        if (encoderFailed_->load())
            encoderFailed();
        return lifecycle_;
    });
}

std::optional<QString> AssetWriterController::outputPath()
{
    return onQueue([&] { return outputURL_; });
}

AssetWriterController::Stats AssetWriterController::stats()
{
    return onQueue([&] { return stats_; });
}

// Leaves outputURL_ and stats_ alone, so outputPath() and stats() still answer for the last movie
// until the next prepare(). encoder_ is left too: callers release it themselves where it has to
// go.
void AssetWriterController::reset()
{
    pool_.reset();
    startTime_.reset();
    lastPTS_.reset();
    lifecycle_ = LifecycleState::idle;
}

void AssetWriterController::deleteOutput()
{
    if (outputURL_)
        QFile::remove(*outputURL_);
}

} // namespace kestrel
