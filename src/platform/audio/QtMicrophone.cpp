/*
 * Captures from a Qt audio input and turns its buffers into timed 48 kHz mono chunks. Starting
 * creates the QAudioSource on the audio thread; from then on readyRead drives readAvailable(),
 * which converts, stamps and delivers. Because a sound server can block that start, the two sides
 * share a StartState whose mutex settles whether the source is handed over or thrown away. Device
 * changes arrive separately, through a QMediaDevices object that lives as long as the microphone.
 */
#include "platform/audio/QtMicrophone.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/QtMediaThread.h"

#include <QAudioSource>
#include <QMediaDevices>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrel {

namespace {
// A format without an FFmpeg counterpart gives AV_SAMPLE_FMT_NONE, and the Converter then builds
// no resampler.
AVSampleFormat sampleFormatOf(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8: return AV_SAMPLE_FMT_U8;
    case QAudioFormat::Int16: return AV_SAMPLE_FMT_S16;
    case QAudioFormat::Int32: return AV_SAMPLE_FMT_S32;
    case QAudioFormat::Float: return AV_SAMPLE_FMT_FLT;
    default: return AV_SAMPLE_FMT_NONE;
    }
}
} // namespace

QtMicrophone::Converter::Converter(const QAudioFormat& format)
    : format_(format)
{
    const bool native = format.sampleFormat() == QAudioFormat::Float && format.channelCount() == 1
        && format.sampleRate() == MicrophoneSource::sampleRate;
    // A null resampler_ therefore has two meanings, pass-through or unusable format; convert()
    // tells them apart by looking at the format again.
    if (native || sampleFormatOf(format.sampleFormat()) == AV_SAMPLE_FMT_NONE || format.channelCount() < 1)
        return;
    AVChannelLayout in, out = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_default(&in, format.channelCount());
    // The matrix weighs each input channel equally, so stereo 0.8 and 0.4 mix to 0.6 and the sum
    // cannot exceed full scale. It has to be set between allocation and swr_init(). If a step
    // fails, swr_free() also nulls the pointer.
    if (swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_FLT, MicrophoneSource::sampleRate, &in,
                            sampleFormatOf(format.sampleFormat()), format.sampleRate(), 0, nullptr) < 0
        || swr_set_matrix(resampler_, std::vector<double>(static_cast<std::size_t>(format.channelCount()), 1.0 / format.channelCount()).data(), 1) < 0
        || swr_init(resampler_) < 0)
        swr_free(&resampler_);
}

QtMicrophone::Converter::~Converter()
{
    swr_free(&resampler_);
}

std::vector<float> QtMicrophone::Converter::convert(const char* data, qint64 bytes)
{
    const int frameBytes = format_.bytesPerFrame();
    if (frameBytes <= 0)
        return {};
    // Counts whole frames only: 10 bytes of 4-byte frames make 2 frames.
    const int frames = static_cast<int>(bytes / frameBytes);
    if (!resampler_) {
        if (format_.sampleFormat() != QAudioFormat::Float || format_.channelCount() != 1)
            return {};
        const auto* samples = reinterpret_cast<const float*>(data);
        return std::vector<float>(samples, samples + frames);
    }
    // This size is an upper bound that includes samples the resampler still holds from earlier
    // calls; the vector is cut to the real count after the conversion. An error gives a negative
    // count and so an empty result.
    std::vector<float> out(static_cast<std::size_t>(swr_get_out_samples(resampler_, frames)));
    auto* outData = reinterpret_cast<std::uint8_t*>(out.data());
    const auto* inData = reinterpret_cast<const std::uint8_t*>(data);
    const int produced = swr_convert(resampler_, &outData, static_cast<int>(out.size()), &inData, frames);
    out.resize(static_cast<std::size_t>(std::max(0, produced)));
    return out;
}

QList<QAudioDevice> QtMicrophone::availableDevices()
{
    if (!qtmedia::isAvailable())
        return {};
    QList<QAudioDevice> devices;
    // The result is written through a reference to a local, so this relies on run() returning only
    // after the lambda is done.
    qtmedia::run([&] { devices = QMediaDevices::audioInputs(); });
    return devices;
}

QAudioDevice QtMicrophone::defaultDevice()
{
    if (!qtmedia::isAvailable())
        return {};
    QAudioDevice device;
    qtmedia::run([&] { device = QMediaDevices::defaultAudioInput(); });
    return device;
}

std::shared_ptr<QtMicrophone> QtMicrophone::create(const QAudioDevice& device, std::string& error)
{
    if (device.isNull() || !qtmedia::isAvailable()) {
        error = "no such microphone";
        return nullptr;
    }
    return std::shared_ptr<QtMicrophone>(new QtMicrophone(device));
}

QtMicrophone::QtMicrophone(const QAudioDevice& device)
    : MicrophoneSource("qt:" + device.id().toStdString(), device.description().toStdString(), "qt")
    , device_(device)
{
    QAudioFormat wanted;
    wanted.setSampleRate(sampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Float);
    // When the device refuses 48 kHz mono float, its preferred format is captured and the
    // Converter makes up the difference.
    format_ = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    qtmedia::run([this] {
        // The starting value that devicesChanged() compares with, so only a later change of
        // default is reported.
        defaultId_ = QMediaDevices::defaultAudioInput().id();
        mediaDevices_ = new QMediaDevices;
        // With mediaDevices_ as the context object, the handler runs on that object's thread and
        // the connection ends when it is deleted.
        QObject::connect(mediaDevices_, &QMediaDevices::audioInputsChanged, mediaDevices_, [this] { devicesChanged(); });
    });
}

QtMicrophone::~QtMicrophone()
{
    // Must happen here: by the time the base destructor runs, the stopDevice() override is gone.
    // Deleting mediaDevices_ afterwards ends the callbacks that capture this object.
    stop();
    qtmedia::run([this] { delete mediaDevices_; });
}

void QtMicrophone::devicesChanged()
{
    const auto inputs = QMediaDevices::audioInputs();
    const bool present = std::any_of(inputs.begin(), inputs.end(), [this](const auto& d) { return d.id() == device_.id(); });
    // The signal covers changes to any input, so the last known state is kept and only a
    // transition of this device is reported.
    if (present != present_) {
        present_ = present;
        reportEvent(present ? SourceEvent::returned : SourceEvent::disappeared);
    }
    const auto defaultId = QMediaDevices::defaultAudioInput().id();
    if (defaultId != defaultId_) {
        defaultId_ = defaultId;
        reportEvent(SourceEvent::defaultInputChanged);
    }
}

SourceStatus QtMicrophone::startDevice()
{
    // A fresh converter holds no samples from the previous run, and the invalid time makes the
    // first buffer set a new anchor.
    converter_ = std::make_unique<Converter>(format_);
    nextPts_ = MediaTime::invalid();
    auto state = std::make_shared<StartState>();
    state->owner = this;
    pendingStart_ = state;
    const QAudioDevice device = device_;
    const QAudioFormat format = format_;
    // Owns what it uses: it may come back after the wait below has given up.
    const bool answered = qtmedia::runOnAudioThread([state, device, format] {
        auto* source = new QAudioSource(device, format);
        // The duration is in microseconds, so this asks for 100 ms: 19200 bytes for 48 kHz mono
        // float.
        source->setBufferSize(format.bytesForDuration(100'000));
        QIODevice* io = source->start(); // may wait as long as the sound server does
        // Taken only after the blocking start() call, so the waiting thread can still lock the
        // state and give up.
        std::lock_guard lock(state->mutex);
        if (state->abandoned || !state->owner) {
            source->stop();
            delete source;
            return;
        }
        if (!io || source->error() != QAudio::NoError) {
            state->error = "the microphone " + device.description().toStdString() + " did not start";
            delete source;
            return;
        }
        QtMicrophone* self = state->owner;
        self->source_ = source;
        self->io_ = io;
        // The source is the context object, so deleting it also drops this connection and the one
        // below.
        QObject::connect(io, &QIODevice::readyRead, source, [self] { self->readAvailable(); });
        QObject::connect(source, &QAudioSource::stateChanged, source, [self](QAudio::State s) {
            // An ordinary stop() reaches StoppedState without an error and is not reported.
            if (s == QAudio::StoppedState && self->source_ && self->source_->error() != QAudio::NoError)
                self->reportEvent(SourceEvent::stoppedDelivering);
        });
    }, kStartTimeoutMs);
    std::lock_guard lock(state->mutex);
    if (!answered) {
        // Set under the mutex, so a start that gets the lock later deletes its own source and does
        // not touch this object.
        state->abandoned = true;
        return SourceStatus::failure("the microphone " + device_.description().toStdString() + " did not start within "
                                     + std::to_string(kStartTimeoutMs / 1000) + " s (its sound server does not answer)");
    }
    if (!state->error.empty())
        return SourceStatus::failure(state->error);
    return SourceStatus::ok();
}

void QtMicrophone::stopDevice()
{
    if (pendingStart_) {
        std::lock_guard lock(pendingStart_->mutex);
        // Tells a start that has not yet reached the handover that there is no owner left.
        pendingStart_->owner = nullptr;
    }
    // Nothing to stop when the start never came back (the audio thread is stuck).
    qtmedia::runOnAudioThread([this] {
        if (source_) {
            // Done on the audio thread because the source was created there and is read there.
            source_->stop();
            delete source_;
        }
        source_ = nullptr;
        io_ = nullptr;
    }, 30'000);
}

void QtMicrophone::readAvailable()
{
    if (!io_)
        return;
    const QByteArray data = io_->readAll();
    auto samples = converter_->convert(data.constData(), data.size());
    // The resampler may keep a short input back; nextPts_ then stays put, since no samples were
    // produced.
    if (samples.empty())
        return;
    // The newest sample was captured about now; this buffer began its length earlier.
    const MediaTime duration{static_cast<std::int64_t>(samples.size()), sampleRate};
    const MediaTime anchored = captureclock::now() - duration;
    // Ordinary jitter is ignored: an arrival time 30 ms off the sample count keeps the counted
    // stamp, while one 80 ms off replaces it.
    if (!nextPts_.isValid() || std::abs((anchored - nextPts_).seconds()) > 0.05)
        nextPts_ = anchored;
    auto chunk = std::make_shared<AudioChunk>();
    chunk->pts = nextPts_;
    chunk->sampleRate = sampleRate;
    chunk->channels = channelCount;
    chunk->samples = std::move(samples);
    nextPts_ = nextPts_ + duration;
    deliverChunk(chunk);
}

} // namespace kestrel
