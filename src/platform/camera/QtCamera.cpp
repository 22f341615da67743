/*
 * Runs a Qt camera as a frame source: it lists formats, starts the device with the best match and
 * turns arriving frames into stamped NV12 buffers. Control goes through the Qt media thread, where
 * the camera, session and device watcher are made, used and deleted. Frames take another path,
 * straight from the sink's signal into handleFrame(), on whatever thread emits it. `frameMutex_`
 * guards the pool, the last time stamp and the conversion scratch space, and lets stopDevice()
 * wait for a frame in progress.
 */
#include "platform/camera/QtCamera.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/QtMediaThread.h"
#include "platform/camera/QtVideoFrameConverter.h"
#include "platform/Log.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrel {

QList<QCameraDevice> QtCamera::availableDevices()
{
    // Without an application object the media thread cannot be used, so the list is simply empty.
    if (!qtmedia::isAvailable())
        return {};
    QList<QCameraDevice> devices;
    qtmedia::run([&] { devices = QMediaDevices::videoInputs(); });
    return devices;
}

std::vector<CameraFormat> QtCamera::formatsOf(const QCameraDevice& device)
{
    // The map finds a size quickly but sorts by it; `order` keeps the sequence in which the device
    // named the sizes.
    std::map<std::pair<int, int>, CameraFormat> bySize;
    std::vector<std::pair<int, int>> order;
    for (const auto& qtFormat : device.videoFormats()) {
        const auto size = qtFormat.resolution();
        if (size.isEmpty())
            continue;
        const auto key = std::make_pair(size.width(), size.height());
        // Devices often offer one size in several pixel formats. The first makes the entry, the
        // others only add their rates to it.
        auto [it, inserted] = bySize.try_emplace(key, CameraFormat{size.width(), size.height(), true, {}});
        if (inserted)
            order.push_back(key);
        // Rates below 1, such as an unreported 0, count as 1 frame per second, so a range never
        // holds a zero rate.
        const FrameRateRange range{std::max(1.0, static_cast<double>(qtFormat.minFrameRate())),
                                   std::max(1.0, static_cast<double>(qtFormat.maxFrameRate()))};
        auto& ranges = it->second.videoSupportedFrameRateRanges;
        // 1280x720 at 30 in two pixel formats gives one range, not two.
        if (std::find(ranges.begin(), ranges.end(), range) == ranges.end())
            ranges.push_back(range);
    }
    std::vector<CameraFormat> formats;
    for (const auto& key : order) {
        auto format = bySize[key];
        // Fastest range first, as the format choice reads the first one.
        std::stable_sort(format.videoSupportedFrameRateRanges.begin(), format.videoSupportedFrameRateRanges.end(),
                         [](const auto& a, const auto& b) { return a.maxFrameRate > b.maxFrameRate; });
        formats.push_back(std::move(format));
    }
    return formats;
}

std::shared_ptr<QtCamera> QtCamera::create(const QCameraDevice& device, CameraPosition position, std::string& error)
{
    if (device.isNull() || !qtmedia::isAvailable()) {
        error = "no such camera";
        return nullptr;
    }
    auto formats = formatsOf(device);
    if (formats.empty()) {
        error = "the camera " + device.description().toStdString() + " reports no video formats";
        return nullptr;
    }
    double maxZoom = 1;
    bool torch = false;
    // The base class takes the capabilities in its constructor, before `camera_` exists, so a
    // short-lived camera is asked for them. It is made and destroyed on the media thread.
    qtmedia::run([&] {
        QCamera probe(device);
        maxZoom = std::max(1.0f, probe.maximumZoomFactor());
        torch = probe.isTorchModeSupported(QCamera::TorchOn);
    });
    return std::shared_ptr<QtCamera>(new QtCamera(device, position, std::move(formats), maxZoom, torch));
}

QtCamera::QtCamera(const QCameraDevice& device, CameraPosition position, std::vector<CameraFormat> formats, double maxZoom, bool torch)
    : CameraSource(Identity{"qt:" + device.id().toStdString(), device.description().toStdString(), "qt", position,
                            CameraDeviceType::builtInWideAngleCamera},
                   Capabilities{std::move(formats), 0, 1, maxZoom, torch})
    , device_(device)
{
    // The sink comes first because the session is given it below. Both calls wait, so `sink_` is
    // set by then.
    qtmedia::runOnSinkThread([this] { sink_ = new QVideoSink; });
    qtmedia::run([this] {
        camera_ = new QCamera(device_);
        session_ = new QMediaCaptureSession;
        session_->setCamera(camera_);
        session_->setVideoSink(sink_);
        // Frames may arrive on a streaming thread: handle them there.
        QObject::connect(sink_, &QVideoSink::videoFrameChanged, sink_, [this](const QVideoFrame& frame) { handleFrame(frame); },
                         Qt::DirectConnection);
        // With `camera_` as the context object, the handler runs on the media thread even if the
        // error is raised on another one.
        QObject::connect(camera_, &QCamera::errorOccurred, camera_, [this](QCamera::Error e, const QString&) {
            if (e != QCamera::NoError)
                reportEvent(SourceEvent::stoppedDelivering);
        });
        mediaDevices_ = new QMediaDevices;
        QObject::connect(mediaDevices_, &QMediaDevices::videoInputsChanged, mediaDevices_, [this] { devicesChanged(); });
    });
}

QtCamera::~QtCamera()
{
    // Stopping comes first, while this class's stopDevice() can still be reached and the Qt
    // objects exist.
    stop();
    qtmedia::run([this] {
        // The session goes before the camera and the sink it refers to, and each object is deleted
        // on the thread it lives on.
        delete mediaDevices_;
        delete session_;
        delete camera_;
    });
    qtmedia::runOnSinkThread([this] { delete sink_; });
}

void QtCamera::devicesChanged()
{
    // The signal tells of a change to any camera, so this one is looked up by id and an event is
    // sent only when its presence flips.
    const auto inputs = QMediaDevices::videoInputs();
    const bool present = std::any_of(inputs.begin(), inputs.end(), [this](const auto& d) { return d.id() == device_.id(); });
    if (present == present_)
        return;
    present_ = present;
    reportEvent(present ? SourceEvent::returned : SourceEvent::disappeared);
}

SourceStatus QtCamera::startDevice()
{
    const auto format = activeFormat();
    // The shortest frame duration gives the highest rate: 1/30 s means 30 frames per second.
    const double wantedRate = 1.0 / activeVideoMinFrameDuration().seconds();
    SourceStatus status;
    qtmedia::run([&] {
        // The device format of the active size whose top rate is closest to the wanted one (not above if possible).
        QCameraFormat best;
        for (const auto& f : device_.videoFormats()) {
            if (f.resolution() != QSize(format.width, format.height))
                continue;
            // A format fits if its top rate is at most the wanted one plus 0.5, so 30 still fits a
            // wanted 29.97. Among fitting formats the fastest wins, otherwise the slowest: for 30
            // wanted, 15, 30 and 60 give 30, while 60 and 120 give 60.
            const bool fits = f.maxFrameRate() <= wantedRate + 0.5;
            const bool bestFits = !best.isNull() && best.maxFrameRate() <= wantedRate + 0.5;
            if (best.isNull() || (fits && !bestFits) || (fits == bestFits && (fits ? f.maxFrameRate() > best.maxFrameRate()
                                                                                    : f.maxFrameRate() < best.maxFrameRate())))
                best = f;
        }
        // If the device no longer lists the active size, the camera keeps the format it has.
        if (!best.isNull())
            camera_->setCameraFormat(best);
        camera_->start();
        // This catches only errors already known when start() returns; later ones arrive through
        // errorOccurred.
        if (camera_->error() != QCamera::NoError)
            status = SourceStatus::failure(camera_->errorString().toStdString());
    });
    return status;
}

void QtCamera::stopDevice()
{
    // The lock is taken only after the stop: held during it, a frame waiting for the lock could
    // block a stop that waits for that frame.
    qtmedia::run([this] { camera_->stop(); });
    std::lock_guard lock(frameMutex_); // a frame being handled finishes first
}

void QtCamera::configurationDidChange()
{
    const double zoom = videoZoomFactor();
    const auto torch = torchMode();
    qtmedia::run([&] {
        // A maximum of 1 means no zoom, so the factor is left alone. An unsupported torch mode is
        // likewise skipped.
        if (camera_->maximumZoomFactor() > 1)
            camera_->setZoomFactor(static_cast<float>(zoom));
        const auto mode = torch == TorchMode::on ? QCamera::TorchOn : torch == TorchMode::automatic ? QCamera::TorchAuto : QCamera::TorchOff;
        if (camera_->isTorchModeSupported(mode))
            camera_->setTorchMode(mode);
    });
}

void QtCamera::dropMalformed(const QVideoFrame& frame, const char* why)
{
    // One line per camera at most every 10 s, with the count since the last one:
    // a source sending nothing but bad frames must not flood the log.
    ++malformedDropped_;
    const auto now = std::chrono::steady_clock::now();
    // A default time point means nothing was logged yet, so the first bad frame is reported at
    // once. At 30 bad frames a second, the next line comes 10 s later and counts about 300.
    if (lastMalformedLog_ != std::chrono::steady_clock::time_point{} && now - lastMalformedLog_ < std::chrono::seconds(10))
        return;
    lastMalformedLog_ = now;
    log::error(log::Category::capture, "Camera %{public}s: dropped %d unreadable frame(s), last %{public}s (%{public}s %dx%d)",
               uniqueId(), malformedDropped_, why, QVideoFrameFormat::pixelFormatToString(frame.pixelFormat()).toStdString(),
               frame.width(), frame.height());
    malformedDropped_ = 0;
}

void QtCamera::handleFrame(const QVideoFrame& frame)
{
    if (!isRunning() || !frame.isValid())
        return;
    std::lock_guard lock(frameMutex_);
    const char* whyNot = nullptr;
    const bool sane = frame.width() > 0 && frame.height() > 0 && frame.width() <= 16384 && frame.height() <= 16384;
    // The pool makes buffers of one size, so a new picture size needs a new pool. Impossible sizes
    // never get this far and cannot cause a huge allocation.
    if (sane && (!pool_ || pool_->width() != frame.width() || pool_->height() != frame.height()))
        pool_ = std::make_unique<PixelBufferPool>(PixelFormat::nv12, frame.width(), frame.height(), 6);
    auto buffer = sane ? pool_->acquire() : PixelBufferRef{};
    if (sane && !buffer)
        return; // consumers hold every buffer: dropped
    // The order matters: for an impossible size `buffer` is null, and the short circuit keeps it
    // from being dereferenced. `whyNot` then stays null, hence the fallback text below.
    if (!sane || !qtvideoframe::toNV12(frame, *buffer, &whyNot, &staging_)) {
        dropMalformed(frame, whyNot ? whyNot : "an empty or impossible picture size");
        return;
    }
    auto pts = captureclock::now();
    // Times must strictly increase: if the last was 1000 and the clock still reads 1000, this
    // frame gets 1001.
    if (lastPts_.isValid() && pts <= lastPts_)
        pts = {lastPts_.value + 1, lastPts_.timescale};
    lastPts_ = pts;
    // Delivery happens with `frameMutex_` held, so stopDevice() waits for the consumers of this
    // frame too.
    deliverFrame(VideoFrame{std::move(buffer), pts});
}

} // namespace kestrel
