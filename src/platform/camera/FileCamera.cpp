#include "platform/camera/FileCamera.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/MediaFileReader.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace kestrel {

std::shared_ptr<FileCamera> FileCamera::create(const std::string& path, CameraPosition position, std::string& error)
{
    auto reader = MediaFileReader::open(path, MediaFileReader::Stream::video, error);
    if (!reader)
        return nullptr;
    if (reader->width() <= 0 || reader->height() <= 0) {
        error = path + ": unknown picture size";
        return nullptr;
    }
    const double fps = std::round(reader->frameRate() * 100) / 100;
    CameraFormat format{reader->width(), reader->height(), true, {{1, fps}}};
    auto camera = std::shared_ptr<FileCamera>(new FileCamera(path, position, format));
    camera->reader_ = std::move(reader);
    return camera;
}

FileCamera::FileCamera(std::string path, CameraPosition position, CameraFormat format)
    : CameraSource(Identity{"file:" + path + "@" + cameraPositionName(position), "File " + path.substr(path.find_last_of('/') + 1), "file", position,
                            CameraDeviceType::builtInWideAngleCamera},
                   Capabilities{{std::move(format)}, 0, 1, 1, false})
    , path_(std::move(path))
{
}

FileCamera::~FileCamera()
{
    stop();
}

SourceStatus FileCamera::openDevice()
{
    if (reader_)
        return SourceStatus::ok();
    std::string error;
    reader_ = MediaFileReader::open(path_, MediaFileReader::Stream::video, error);
    if (!reader_) {
        reportEvent(SourceEvent::disappeared);
        return SourceStatus::failure(error);
    }
    return SourceStatus::ok();
}

SourceStatus FileCamera::startDevice()
{
    if (auto status = openDevice(); !status)
        return status;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
    }
    thread_ = std::thread([this] { run(); });
    return SourceStatus::ok();
}

void FileCamera::stopDevice()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void FileCamera::run()
{
    const auto format = activeFormat();
    PixelBufferPool pool(PixelFormat::nv12, format.width, format.height, 6);
    SwsContext* scaler = nullptr;
    const auto wallStart = std::chrono::steady_clock::now();
    double firstTime = -1;
    double lastDelivered = -1e9;
    for (;;) {
        double timeSeconds = 0;
        std::string error;
        AVFrame* frame = reader_->next(timeSeconds, error);
        if (!frame) {
            reportEvent(SourceEvent::stoppedDelivering);
            break;
        }
        if (firstTime < 0)
            firstTime = timeSeconds;
        const double due = timeSeconds - firstTime;
        // Thin to the active rate: skip a frame that comes sooner than the
        // minimum frame duration after the last one delivered (with slack).
        const auto minDuration = activeVideoMinFrameDuration();
        if (due - lastDelivered < minDuration.seconds() * 0.9)
            continue;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(due)),
                             [this] { return stopRequested_; });
            if (stopRequested_)
                break;
        }
        lastDelivered = due;
        auto buffer = pool.acquire();
        if (!buffer || frame->width != format.width || frame->height != format.height)
            continue; // consumers hold every buffer, or the size changed mid-file: drop
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      format.width, format.height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            break;
        // Full-range BT.709 output (what camera frames carry), whatever the file's
        // range; an untagged file is taken as BT.709 when it is HD, else BT.601.
        const int srcRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        const bool src709 = frame->colorspace == AVCOL_SPC_BT709
            || (frame->colorspace == AVCOL_SPC_UNSPECIFIED && frame->height >= 720);
        const int* srcCoefficients = sws_getCoefficients(src709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        const int* dstCoefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, srcCoefficients, srcRange, dstCoefficients, 1, 0, 1 << 16, 1 << 16);
        std::uint8_t* planes[4] = {buffer->data(0), buffer->data(1), nullptr, nullptr};
        int strides[4] = {buffer->stride(0), buffer->stride(1), 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        auto pts = captureclock::now();
        if (lastPts_.isValid() && pts <= lastPts_)
            pts = {lastPts_.value + 1, lastPts_.timescale};
        lastPts_ = pts;
        deliverFrame(VideoFrame{std::move(buffer), pts});
    }
    sws_freeContext(scaler);
}

} // namespace kestrel
