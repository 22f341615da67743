// The parts of the Qt Multimedia backends that run without a device: frame
// conversion from every pixel format cameras deliver, microphone sample
// conversion, and the behaviour when no device exists.

#include "platform/audio/QtMicrophone.h"
#include "platform/Log.h"
#include "platform/camera/QtCamera.h"
#include "platform/camera/QtMediaThread.h"
#include "platform/camera/QtVideoFrameConverter.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace kestrel;

namespace {

// A solid frame of one colour, written plane by plane in `format`.
QVideoFrame solidFrame(QVideoFrameFormat::PixelFormat format, int w, int h, int r, int g, int b)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(w, h), format));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // frame. The mapping must come first: bits() and bytesPerLine() describe mapped memory.
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    // Full-range BT.601 of the colour, for the YUV layouts.
    const int y = static_cast<int>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
    const int u = static_cast<int>(std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
    const int v = static_cast<int>(std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
    // Repeats `pattern` along each row of a plane. It works to the stride and not the picture
    // width, so row padding is filled too, and the caller gives the row count because chroma
    // planes are shorter.
    auto fillPlane = [&](int plane, int rows, const std::vector<std::uint8_t>& pattern) {
        for (int row = 0; row < rows; ++row) {
            std::uint8_t* line = frame.bits(plane) + static_cast<std::ptrdiff_t>(row) * frame.bytesPerLine(plane);
            // Stops when a whole pattern no longer fits, so nothing is written past the row: with
            // a 128-byte stride and a 4-byte pattern the last copy starts at 124.
            for (int x = 0; x + static_cast<int>(pattern.size()) <= frame.bytesPerLine(plane); x += static_cast<int>(pattern.size()))
                std::memcpy(line + x, pattern.data(), pattern.size());
        }
    };
    const auto Y = static_cast<std::uint8_t>(y), U = static_cast<std::uint8_t>(u), V = static_cast<std::uint8_t>(v);
    switch (format) {
    // Chroma is halved both ways and interleaved: 48 rows of Y are followed by 24 rows of U, V
    // pairs. NV21 differs only in the order within the pair.
    case QVideoFrameFormat::Format_NV12: fillPlane(0, h, {Y}); fillPlane(1, h / 2, {U, V}); break;
    case QVideoFrameFormat::Format_NV21: fillPlane(0, h, {Y}); fillPlane(1, h / 2, {V, U}); break;
    // Three separate planes, so each chroma pattern is a single byte. YV12 below has the same
    // shape with V stored before U.
    case QVideoFrameFormat::Format_YUV420P: fillPlane(0, h, {Y}); fillPlane(1, h / 2, {U}); fillPlane(2, h / 2, {V}); break;
    case QVideoFrameFormat::Format_YV12: fillPlane(0, h, {Y}); fillPlane(1, h / 2, {V}); fillPlane(2, h / 2, {U}); break;
    // Four bytes carry two pixels, which share one U and one V, so a single plane of full height
    // is enough.
    case QVideoFrameFormat::Format_YUYV: fillPlane(0, h, {Y, U, Y, V}); break;
    case QVideoFrameFormat::Format_UYVY: fillPlane(0, h, {U, Y, V, Y}); break;
    // Both layouts put blue first; the fourth byte is alpha in one and padding in the other, so
    // one filler serves both.
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        fillPlane(0, h, {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 255});
        break;
    case QVideoFrameFormat::Format_RGBA8888:
        fillPlane(0, h, {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255});
        break;
    case QVideoFrameFormat::Format_ARGB8888: // converted through QImage
        fillPlane(0, h, {255, std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
        break;
    // A format added to the test's list without a filler fails here, where the cause is plain, and
    // not only later as a colour mismatch.
    default: ADD_FAILURE() << "no filler for format " << format;
    }
    // Ends the write mapping before the frame is handed on to be read.
    frame.unmap();
    return frame;
}

TEST(QtVideoFrameConverter, EveryCameraFormatBecomesFullRangeNV12)
{
    const int r = 200, g = 100, b = 50;
    // Worked through: Y = 59.8 + 58.7 + 5.7 = 124.2, U = 128 - 33.7 - 33.1 + 25 = 86.1, V = 128 +
    // 100 - 41.9 - 4.1 = 182.1. The three channels differ, so swapping red and blue would move Y
    // to about 96, far outside the tolerance of 2.
    const int expectedY = 124, expectedU = 86, expectedV = 182; // full-range BT.601 of (200, 100, 50)
    const QVideoFrameFormat::PixelFormat formats[] = {
        QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_NV21, QVideoFrameFormat::Format_YUV420P,
        QVideoFrameFormat::Format_YV12, QVideoFrameFormat::Format_YUYV, QVideoFrameFormat::Format_UYVY,
        QVideoFrameFormat::Format_BGRA8888, QVideoFrameFormat::Format_BGRX8888, QVideoFrameFormat::Format_RGBA8888,
        QVideoFrameFormat::Format_ARGB8888,
    };
    for (const auto format : formats) {
        SCOPED_TRACE(QVideoFrameFormat::pixelFormatToString(format).toStdString());
        const auto frame = solidFrame(format, 64, 48, r, g, b);
        PixelBuffer target(PixelFormat::nv12, 64, 48);
        // ASSERT, since the pixel checks below mean nothing if the conversion was refused.
        ASSERT_TRUE(qtvideoframe::toNV12(frame, target));
        // Two opposite corners and an inner pixel. For (63, 47) the chroma pair is in row 23 at
        // bytes 62 and 63, the last pair of the picture.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{30, 20}}) {
            EXPECT_NEAR(target.data(0)[y * target.stride(0) + x], expectedY, 2);
            EXPECT_NEAR(target.data(1)[(y / 2) * target.stride(1) + (x / 2) * 2], expectedU, 2);
            EXPECT_NEAR(target.data(1)[(y / 2) * target.stride(1) + (x / 2) * 2 + 1], expectedV, 2);
        }
    }
    // A size mismatch or an empty frame is refused, not scribbled over.
    PixelBuffer other(PixelFormat::nv12, 32, 32);
    EXPECT_FALSE(qtvideoframe::toNV12(solidFrame(QVideoFrameFormat::Format_NV12, 64, 48, r, g, b), other));
    EXPECT_FALSE(qtvideoframe::toNV12(QVideoFrame(), other));
}

TEST(QtMicrophoneConverter, StereoSixteenBitBecomesMonoFloatAt48k)
{
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    QtMicrophone::Converter converter(format);
    // One second of interleaved stereo: 44100 frames of two samples.
    std::vector<std::int16_t> input(44100 * 2);
    for (int i = 0; i < 44100; ++i) {
        // A 1 kHz tone, the same in both channels, so averaging them to mono leaves its level
        // unchanged.
        const auto s = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0));
        input[2 * i] = input[2 * i + 1] = s;
    }
    std::vector<float> out;
    for (int part = 0; part < 10; ++part) { // in ten device buffers
        // 17640 bytes are 4410 frames of 4 bytes, a tenth of a second, so ten parts use up the
        // input exactly. One converter takes them all, as it would successive buffers from a
        // device.
        const auto chunk = converter.convert(reinterpret_cast<const char*>(input.data()) + part * 17640, 17640);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    // One second in must be about one second out; the margin of 100 leaves room for samples a
    // resampler holds back.
    EXPECT_NEAR(static_cast<double>(out.size()), 48000, 100);
    float peak = 0;
    // Leaves out the first 1000 samples, about 21 ms, so that a start-up transient cannot set the
    // peak.
    for (std::size_t i = 1000; i < out.size(); ++i)
        peak = std::max(peak, std::abs(out[i]));
    // About 0.488. Adding the channels without halving would give about 0.977, and losing one
    // while still halving 0.244; both miss the tolerance.
    EXPECT_NEAR(peak, 16000.0 / 32768, 0.03);

    QAudioFormat native;
    native.setSampleRate(48000);
    native.setChannelCount(1);
    native.setSampleFormat(QAudioFormat::Float);
    // The input already has the target rate, channel count and sample type, so the values must
    // come back exactly, with no tolerance.
    QtMicrophone::Converter passThrough(native);
    const float samples[] = {0.5f, -0.25f, 0.125f};
    EXPECT_EQ(passThrough.convert(reinterpret_cast<const char*>(samples), sizeof samples), (std::vector<float>{0.5f, -0.25f, 0.125f}));
}

TEST(QtBackends, NoDeviceGivesAnErrorNotASource)
{
    std::string error;
    // A default-constructed QCameraDevice is a null device, which stands for "no camera" on any
    // machine.
    EXPECT_FALSE(QtCamera::create(QCameraDevice(), CameraPosition::back, error));
    EXPECT_EQ(error, "no such camera");
    error.clear();
    EXPECT_FALSE(QtMicrophone::create(QAudioDevice(), error));
    EXPECT_EQ(error, "no such microphone");
    // Listing works with or without devices.
    for (const auto& device : QtCamera::availableDevices())
        EXPECT_FALSE(QtCamera::formatsOf(device).empty()) << device.description().toStdString();
}

// At namespace scope because Qt takes a plain function pointer as message handler, and a lambda
// with captures does not convert to one.
std::vector<QString> passedOn;

TEST(QtMediaMessages, TheNoSoundServerWarningBecomesOneLogLineAndOthersPassThrough)
{
    // Goes in before the filter, so that messages the filter lets through end up in `passedOn`.
    // The old handler is kept to be put back at the end.
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { passedOn.push_back(m); });
    qtmedia::installMessageFilter();
    log::captureForTests(true);
    // Drops anything logged during set-up, as the comparison below is exact.
    passedOn.clear();
    for (int i = 0; i < 3; ++i)
        qWarning("PulseAudioService: pa_context_connect() failed");
    qWarning("PulseAudioService: something else went wrong");
    qCritical("a real error");
    const auto lines = log::takeCaptured();
    log::captureForTests(false);
    // Puts back the handler from before the test, which takes out the recorder and the filter
    // together.
    qInstallMessageHandler(previous);
    EXPECT_EQ(passedOn, (std::vector<QString>{"PulseAudioService: something else went wrong", "a real error"}));
    // One notice per process: none here when an earlier test already met the missing server.
    int notices = 0;
    for (const auto& line : lines)
        notices += line.find("No sound server") != std::string::npos;
    EXPECT_LE(notices, 1);
}

} // namespace
