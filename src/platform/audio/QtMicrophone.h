#pragma once

#include "platform/audio/MicrophoneSource.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QList>

#include <memory>
#include <mutex>
#include <vector>

class QAudioSource;
class QIODevice;
class QMediaDevices;
struct SwrContext;

namespace kestrel {

// A real microphone through Qt Multimedia (QAudioSource, push mode). The
// device's data is converted to 48 kHz mono float (FFmpeg's resampler when
// the device cannot deliver that itself) and stamped by sample count from
// the capture-clock time of the first buffer, re-anchored if it drifts by
// more than 50 ms. The Qt objects live on the shared Qt media thread.
// Reports disappeared/returned for its device and defaultInputChanged when
// the system's default input changes.
class QtMicrophone : public MicrophoneSource {
public:
    static QList<QAudioDevice> availableDevices();
    static QAudioDevice defaultDevice();
    static std::shared_ptr<QtMicrophone> create(const QAudioDevice& device, std::string& error);
    ~QtMicrophone() override;

    // Converts interleaved samples of `format` to mono float at 48 kHz
    // (exposed for tests); returns the converted samples.
    class Converter {
    public:
        explicit Converter(const QAudioFormat& format);
        ~Converter();
        std::vector<float> convert(const char* data, qint64 bytes);

    private:
        QAudioFormat format_;
        SwrContext* resampler_ = nullptr;
    };

protected:
    SourceStatus startDevice() override;
    void stopDevice() override;

private:
    explicit QtMicrophone(const QAudioDevice& device);
    void readAvailable();
    void devicesChanged();

    const QAudioDevice device_;
    QAudioFormat format_;
    static constexpr int kStartTimeoutMs = 5000;
    QAudioSource* source_ = nullptr; // these live on the Qt media audio thread
    QIODevice* io_ = nullptr;
    // Shared with a start that may outlive its wait (a sound server that never
    // answers): the start hands its source over only while the owner waits.
    struct StartState {
        std::mutex mutex;
        QtMicrophone* owner = nullptr;
        bool abandoned = false;
        std::string error;
    };
    std::shared_ptr<StartState> pendingStart_;
    QMediaDevices* mediaDevices_ = nullptr;
    std::unique_ptr<Converter> converter_;
    QByteArray defaultId_;
    bool present_ = true;
    MediaTime nextPts_;
};

} // namespace kestrel
