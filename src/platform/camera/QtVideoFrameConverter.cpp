#include "platform/camera/QtVideoFrameConverter.h"

#include <QImage>
#include <QVideoFrame>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <vector>

namespace kestrel::qtvideoframe {

namespace {
// RGB to full-range NV12: luma straight into the target, chroma through
// two small planes that are then interleaved.
template <typename ToJ420>
int rgbToFullRangeNV12(ToJ420 convert, const std::uint8_t* rgb, int rgbStride, PixelBuffer& target)
{
    const int w = target.width(), h = target.height();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> u(static_cast<std::size_t>(cw) * ch), v(u.size());
    const int rc = convert(rgb, rgbStride, target.data(0), target.stride(0), u.data(), cw, v.data(), cw, w, h);
    if (rc == 0)
        libyuv::MergeUVPlane(u.data(), cw, v.data(), cw, target.data(1), target.stride(1), cw, ch);
    return rc;
}
} // namespace

bool toNV12(const QVideoFrame& source, PixelBuffer& target)
{
    if (!source.isValid() || target.format() != PixelFormat::nv12 || source.width() != target.width()
        || source.height() != target.height())
        return false;
    QVideoFrame frame(source);
    const int w = frame.width(), h = frame.height();
    std::uint8_t* y = target.data(0);
    std::uint8_t* uv = target.data(1);
    const int ys = target.stride(0), uvs = target.stride(1);
    if (!frame.map(QVideoFrame::ReadOnly))
        return false;
    int rc = -1;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_NV12:
        rc = libyuv::NV12Copy(frame.bits(0), frame.bytesPerLine(0), frame.bits(1), frame.bytesPerLine(1), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_NV21:
        rc = libyuv::NV21ToNV12(frame.bits(0), frame.bytesPerLine(0), frame.bits(1), frame.bytesPerLine(1), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_YUV420P:
        rc = libyuv::I420ToNV12(frame.bits(0), frame.bytesPerLine(0), frame.bits(1), frame.bytesPerLine(1), frame.bits(2),
                                frame.bytesPerLine(2), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_YV12: // V plane first
        rc = libyuv::I420ToNV12(frame.bits(0), frame.bytesPerLine(0), frame.bits(2), frame.bytesPerLine(2), frame.bits(1),
                                frame.bytesPerLine(1), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_YUYV:
        rc = libyuv::YUY2ToNV12(frame.bits(0), frame.bytesPerLine(0), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_UYVY:
        rc = libyuv::UYVYToNV12(frame.bits(0), frame.bytesPerLine(0), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
    case QVideoFrameFormat::Format_BGRX8888: // bytes B, G, R, A: libyuv's "ARGB"
        rc = rgbToFullRangeNV12(libyuv::ARGBToJ420, frame.bits(0), frame.bytesPerLine(0), target);
        break;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888: // bytes R, G, B, A: libyuv's "ABGR"
        rc = rgbToFullRangeNV12(libyuv::ABGRToJ420, frame.bits(0), frame.bytesPerLine(0), target);
        break;
    case QVideoFrameFormat::Format_Jpeg:
        rc = libyuv::MJPGToNV12(frame.bits(0), static_cast<size_t>(frame.mappedBytes(0)), y, ys, uv, uvs, w, h, w, h);
        break;
    default:
        break;
    }
    frame.unmap();
    if (rc == 0)
        return true;
    // Anything else: let Qt turn it into 32-bit RGB first (bytes B, G, R, A on little-endian).
    const QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull() || image.width() != w || image.height() != h)
        return false;
    return rgbToFullRangeNV12(libyuv::ARGBToJ420, image.constBits(), static_cast<int>(image.bytesPerLine()), target) == 0;
}

} // namespace kestrel::qtvideoframe
