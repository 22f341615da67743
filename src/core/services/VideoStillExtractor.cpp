/*
 * Decodes one picture of a movie near a given time and returns it as upright BGRA. stillImage()
 * opens the file, seeks to a key frame before the target and decodes forward until a frame reaches
 * it; toUprightBgra() then converts the colours and applies the rotation found in the track. Any
 * failure on the way gives nullptr, and the FFmpeg objects are held by unique_ptr so that each
 * early return frees them.
 */
#include "core/services/VideoStillExtractor.h"

#include "core/services/JpegCodec.h"

#include <libyuv.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace kestrel {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecCloser {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Clockwise degrees (0, 90, 180, 270) the picture must turn to be upright,
// read from the track's display matrix.
int clockwiseRotation(const AVStream* stream)
{
    size_t size = 0;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    // A display matrix is nine 32-bit values; a missing or shorter one means no rotation.
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    const double counterClockwise = av_display_rotation_get(matrix);
    // FFmpeg returns NaN for a matrix that cannot be inverted.
    if (std::isnan(counterClockwise))
        return 0;
    // Rounds to the nearest quarter turn and flips the direction. For example, -90
    // counterclockwise becomes 90, while 90 becomes -90 and, as % keeps the sign in C++, needs the
    // added 360 to end at 270.
    int degrees = static_cast<int>(std::lround(-counterClockwise / 90.0)) * 90;
    degrees %= 360;
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

std::shared_ptr<PixelBuffer> toUprightBgra(const AVFrame* frame, int rotation)
{
    const int width = frame->width;
    const int height = frame->height;
    // Checked before anything is allocated; the cast keeps the product of two large sides from
    // overflowing int.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > jpeg::maxDecodedPixels)
        return nullptr;
    SwsContext* sws = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                     AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws)
        return nullptr;
    // Only frames tagged BT.709 use its coefficients; all others, untagged ones included, take the
    // swscale default.
    const int colorspace = frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    const int* coefficients = sws_getCoefficients(colorspace);
    // The source range follows the frame's tag, the output is full range. Brightness 0 and 1 << 16
    // for contrast and saturation (1.0 in 16.16 fixed point) leave the picture unchanged.
    sws_setColorspaceDetails(sws, coefficients, frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0, coefficients, 1, 0,
                             1 << 16, 1 << 16);
    auto bgra = std::make_shared<PixelBuffer>(PixelFormat::bgra, width, height);
    uint8_t* dst[4] = {bgra->data(0), nullptr, nullptr, nullptr};
    int dstStride[4] = {bgra->stride(0), 0, 0, 0};
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, height, dst, dstStride);
    sws_freeContext(sws);
    if (rows != height)
        return nullptr;
    if (rotation == 0)
        return bgra;

    // A quarter turn exchanges the sides: 1920x1080 turned by 90 needs a 1080x1920 buffer.
    // ARGBRotate() still takes the source's width and height.
    const bool swaps = rotation == 90 || rotation == 270;
    auto turned = std::make_shared<PixelBuffer>(PixelFormat::bgra, swaps ? height : width, swaps ? width : height);
    const auto mode = rotation == 90 ? libyuv::kRotate90 : rotation == 180 ? libyuv::kRotate180 : libyuv::kRotate270;
    if (libyuv::ARGBRotate(bgra->data(0), bgra->stride(0), turned->data(0), turned->stride(0), width, height, mode) != 0)
        return nullptr;
    return turned;
}

} // namespace

// When the movie ends before `atSeconds`, the last decoded frame is returned instead of nothing.
ConstPixelBufferRef VideoStillExtractor::stillImage(const QString& moviePath, double atSeconds)
{
    AVFormatContext* rawFormat = nullptr;
    const QByteArray path = moviePath.toUtf8();
    if (avformat_open_input(&rawFormat, path.constData(), nullptr, nullptr) < 0)
        return nullptr;
    // Ownership starts only after a successful open, because avformat_open_input() frees the
    // context itself when it fails.
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return nullptr;

    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return nullptr;
    AVStream* stream = format->streams[streamIndex];

    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return nullptr;
    // One picture is wanted: slice threads only, so no frames wait in a thread pipeline.
    decoder->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;

    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // Goes through 1/600 s units into the stream's time base and adds the stream's own start. For
    // 0.1 s that is 60/600, or 9000 ticks at a time base of 1/90000.
    const int64_t target = start + av_rescale_q(std::llround(atSeconds * 600.0), AVRational{1, 600}, stream->time_base);
    // BACKWARD lands on a key frame at or before the target, from which decoding can start. The
    // result is not needed: after a failed seek, decoding runs on from the current position.
    if (target > start)
        av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    FramePtr kept(av_frame_alloc());
    if (!packet || !frame || !kept)
        return nullptr;
    bool haveFrame = false;
    bool reached = false;

    // Pulls decoded frames; keeps the newest and stops at the first one at or past the target.
    const auto drain = [&] {
        while (!reached && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            // Read before the move below, which resets `frame`. `kept` must be released first,
            // since av_frame_move_ref() does not free what the destination holds.
            const int64_t pts = frame->best_effort_timestamp;
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            haveFrame = true;
            // A frame without a timestamp cannot be compared with the target, so it is accepted at
            // once.
            if (pts == AV_NOPTS_VALUE || pts >= target)
                reached = true;
        }
    };

    // Bounded so that a damaged file cannot keep the caller's queue busy for long.
    constexpr int maxPackets = 20000;
    // Packets of other streams count towards the limit too.
    for (int read = 0; !reached && read < maxPackets; ++read) {
        if (av_read_frame(format.get(), packet.get()) < 0)
            break;
        if (packet->stream_index == streamIndex) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // A damaged packet is skipped and decoding goes on with the next one. Other errors end
            // the reading, but a frame kept so far is still used.
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                break;
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    if (!reached) {
        // A null packet makes the decoder hand out the frames it still holds back for reordering.
        // In a movie with a single frame at 0 and a target of 9000, that frame never counts as
        // reached but is kept and returned.
        avcodec_send_packet(decoder.get(), nullptr);
        drain();
    }
    if (!haveFrame)
        return nullptr;
    return toUprightBgra(kept.get(), clockwiseRotation(stream));
}

} // namespace kestrel
