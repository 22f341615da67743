#pragma once

#include "platform/audio/MicrophoneSource.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QList>

#include <memory>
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
    QAudioSource* source_ = nullptr; // these live on the Qt media thread
    QIODevice* io_ = nullptr;
    QMediaDevices* mediaDevices_ = nullptr;
    std::unique_ptr<Converter> converter_;
    QByteArray defaultId_;
    bool present_ = true;
    MediaTime nextPts_;
};

} // namespace kestrel
