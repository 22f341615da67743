/*
 * Plays a video file as a live camera. create() opens the file to learn its size and rate and
 * leaves the reader in the camera; startDevice() reopens it only if there is none, then starts a
 * thread in run(). That thread reads a frame, waits until it is due, converts it to NV12 and then
 * to full-range BT.709, and delivers it stamped with the capture clock. stopDevice() sets a flag
 * under the mutex, wakes the thread and joins it; until then the reader belongs to that thread.
 */
#include "platform/camera/FileCamera.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/ColourConversion.h"
#include "platform/camera/MediaFileReader.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <optional>
#include <utility>

namespace kestrel {

namespace {

// The file's matrix as it is tagged; an untagged one is taken as BT.709 when
// it is HD, else BT.601.
ToFullRange709::Matrix matrixOf(const AVFrame& frame)
{
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709: return ToFullRange709::Matrix::bt709;
    // FCC weights are very close to BT.601's, so they share its conversion.
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: return ToFullRange709::Matrix::bt601;
    case AVCOL_SPC_SMPTE240M: return ToFullRange709::Matrix::smpte240m;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return ToFullRange709::Matrix::bt2020;
    // Tags not listed above land here too, not just missing ones: 1280x720 counts as BT.709,
    // 720x576 as BT.601.
    default: return frame.height >= 720 ? ToFullRange709::Matrix::bt709 : ToFullRange709::Matrix::bt601;
    }
}

} // namespace

std::shared_ptr<FileCamera> FileCamera::create(const std::string& path, CameraPosition position, std::string& error)
{
    auto reader = MediaFileReader::open(path, MediaFileReader::Stream::video, error);
    if (!reader)
        return nullptr;
    if (reader->width() <= 0 || reader->height() <= 0) {
        error = path + ": unknown picture size";
        return nullptr;
    }
    // Rounded to hundredths, so 30000/1001 is offered as 29.97.
    const double fps = std::round(reader->frameRate() * 100) / 100;
    CameraFormat format{reader->width(), reader->height(), true, {{1, fps}}};
    auto camera = std::shared_ptr<FileCamera>(new FileCamera(path, position, format));
    // Kept for the first start, which then does not open the file again.
    camera->reader_ = std::move(reader);
    return camera;
}

// The position is part of the id, so one file can serve as two cameras at different positions. The
// base is built before the members, so `path` is still intact here when path_ later takes it by
// move. A path without a slash gives npos + 1 = 0, the whole string.
FileCamera::FileCamera(std::string path, CameraPosition position, CameraFormat format)
    : CameraSource(Identity{"file:" + path + "@" + cameraPositionName(position), "File " + path.substr(path.find_last_of('/') + 1), "file", position,
                            CameraDeviceType::builtInWideAngleCamera},
                   Capabilities{{std::move(format)}, 0, 1, 1, false})
    , path_(std::move(path))
{
}

FileCamera::~FileCamera()
{
    // Has to happen here: the thread uses this class's members, and once the base destructor runs,
    // the stopDevice() override can no longer be reached.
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
        // Cleared before the thread exists; a flag left over from the last stop would end the new
        // run at its first wait.
        stopRequested_ = false;
    }
    thread_ = std::thread([this] { run(); });
    return SourceStatus::ok();
}

void FileCamera::stopDevice()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the change cannot fall between the thread's check of the
        // flag and its going to sleep, which would lose the wake-up.
        stopRequested_ = true;
    }
    wake_.notify_all();
    // Not joinable when no thread was started. This must not run on the playing thread, which
    // cannot join itself.
    if (thread_.joinable())
        thread_.join();
}

void FileCamera::run()
{
    const auto format = activeFormat();
    PixelBufferPool pool(PixelFormat::nv12, format.width, format.height, 6);
    SwsContext* scaler = nullptr;
    // swscale only changes the layout to NV12, into `samples`; the colours
    // then go to full-range BT.709 exactly, as a camera's do.
    PixelBufferPool samplesPool(PixelFormat::nv12, format.width, format.height, 1);
    // One buffer is enough for the whole run: it is overwritten for each frame and never handed to
    // a consumer.
    auto samples = samplesPool.acquire();
    std::optional<ToFullRange709> colours;
    std::optional<std::pair<ToFullRange709::Matrix, bool>> coloursFor; // the matrix and range `colours` converts
    // Due times are measured from this one moment, so small delays do not add up over the file.
    const auto wallStart = std::chrono::steady_clock::now();
    double firstTime = -1;
    // Far enough in the past that the first frame passes the thinning test.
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
        // For a 30 fps file at an active 15 fps the limit is 0.06 s: the frame at 0.033 is
        // skipped, the one at 0.067 passes. The duration is read again for each frame, so a rate
        // change applies during play.
        if (due - lastDelivered < minDuration.seconds() * 0.9)
            continue;
        {
            std::unique_lock lock(mutex_);
            // A due time already past returns at once, so playback that fell behind catches up.
            wake_.wait_until(lock, wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(due)),
                             [this] { return stopRequested_; });
            if (stopRequested_)
                break;
        }
        // Set before the drop checks below, so a dropped frame still counts for the spacing.
        lastDelivered = due;
        auto buffer = pool.acquire();
        if (!buffer || frame->width != format.width || frame->height != format.height)
            continue; // consumers hold every buffer, or the size changed mid-file: drop
        // Returns the same context while sizes and format stay the same, otherwise frees it and
        // makes a new one; the old pointer must not be kept.
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      format.width, format.height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler || !samples)
            break;
        const auto pixelFormat = static_cast<AVPixelFormat>(frame->format);
        // The yuvj formats mean full range by themselves, which matters when the range is
        // untagged; an explicit tag wins.
        const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG
            || (frame->color_range == AVCOL_RANGE_UNSPECIFIED
                && (pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUVJ422P
                    || pixelFormat == AV_PIX_FMT_YUVJ444P));
        const auto matrix = matrixOf(*frame);
        // Building the tables is costly next to using them, so they are remade only when the
        // matrix or range changes.
        if (!colours || coloursFor != std::pair{matrix, fullRange}) {
            colours.emplace(matrix, fullRange);
            coloursFor = std::pair{matrix, fullRange};
        }
        // The same matrix and range on both sides: swscale keeps the samples
        // (a yuvj format would otherwise be squeezed to video range).
        const int* table = sws_getCoefficients(matrix == ToFullRange709::Matrix::bt709       ? SWS_CS_ITU709
                                                   : matrix == ToFullRange709::Matrix::smpte240m ? SWS_CS_SMPTE240M
                                                   : matrix == ToFullRange709::Matrix::bt2020    ? SWS_CS_BT2020
                                                                                                 : SWS_CS_ITU601);
        sws_setColorspaceDetails(scaler, table, fullRange, table, fullRange, 0, 1 << 16, 1 << 16);
        std::uint8_t* planes[4] = {samples->data(0), samples->data(1), nullptr, nullptr};
        int strides[4] = {samples->stride(0), samples->stride(1), 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        const std::uint8_t* in[2] = {samples->data(0), samples->data(1)};
        const int inStride[2] = {samples->stride(0), samples->stride(1)};
        colours->copy(in, inStride, *buffer, format.width, format.height);
        auto pts = captureclock::now();
        // Timestamps must rise strictly: if the clock still reads 1000 after a frame stamped 1000,
        // this one gets 1001. lastPts_ is kept across restarts.
        if (lastPts_.isValid() && pts <= lastPts_)
            pts = {lastPts_.value + 1, lastPts_.timescale};
        lastPts_ = pts;
        deliverFrame(VideoFrame{std::move(buffer), pts});
    }
    // Reached from every way out of the loop; a null context is accepted.
    sws_freeContext(scaler);
}

} // namespace kestrel
