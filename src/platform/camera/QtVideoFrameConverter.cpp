#include "platform/camera/QtVideoFrameConverter.h"

#include <QImage>
#include <QVideoFrame>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cstdint>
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

// What one plane of a w×h picture must hold: `rows` rows of at least `rowBytes`.
struct PlaneNeed {
    std::int64_t rowBytes = 0;
    std::int64_t rows = 0;
};
struct Layout {
    int planes = 0; // 0: no layout known for the format (texture handles, IMC*)
    std::array<PlaneNeed, 3> need{};
};

// The bytes the converters (ours, libyuv's, Qt's toImage) read per plane.
// Odd sizes round the chroma up, as the libyuv row functions do.
Layout layoutOf(QVideoFrameFormat::PixelFormat format, std::int64_t w, std::int64_t h)
{
    const std::int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    using F = QVideoFrameFormat;
    switch (format) {
    case F::Format_NV12:
    case F::Format_NV21: return {2, {{{w, h}, {2 * cw, ch}}}};
    case F::Format_P010:
    case F::Format_P016: return {2, {{{2 * w, h}, {4 * cw, ch}}}};
    case F::Format_YUV420P:
    case F::Format_YV12: return {3, {{{w, h}, {cw, ch}, {cw, ch}}}};
    case F::Format_YUV420P10: return {3, {{{2 * w, h}, {2 * cw, ch}, {2 * cw, ch}}}};
    case F::Format_YUV422P: return {3, {{{w, h}, {cw, h}, {cw, h}}}};
    case F::Format_YUYV:
    case F::Format_UYVY: return {1, {{{4 * cw, h}}}};
    case F::Format_Y8: return {1, {{{w, h}}}};
    case F::Format_Y16: return {1, {{{2 * w, h}}}};
    case F::Format_ARGB8888:
    case F::Format_ARGB8888_Premultiplied:
    case F::Format_XRGB8888:
    case F::Format_BGRA8888:
    case F::Format_BGRA8888_Premultiplied:
    case F::Format_BGRX8888:
    case F::Format_ABGR8888:
    case F::Format_XBGR8888:
    case F::Format_RGBA8888:
    case F::Format_RGBX8888:
    case F::Format_AYUV:
    case F::Format_AYUV_Premultiplied: return {1, {{{4 * w, h}}}};
    case F::Format_Jpeg: return {1, {{{1, 1}}}}; // compressed: any non-empty plane, the decoder checks the rest
    default: return {};
    }
}

// Null when every plane the layout needs lies inside the mapped frame.
const char* checkMapped(const QVideoFrame& frame, const Layout& layout)
{
    if (layout.planes == 0)
        return "a pixel format with no known memory layout";
    if (frame.planeCount() < layout.planes)
        return "fewer planes than the pixel format has";
    for (int p = 0; p < layout.planes; ++p) {
        const auto& need = layout.need[static_cast<std::size_t>(p)];
        const std::int64_t stride = frame.bytesPerLine(p);
        const std::int64_t mapped = frame.mappedBytes(p);
        if (!frame.bits(p) || mapped <= 0)
            return "an empty plane";
        if (stride < need.rowBytes)
            return "a row stride shorter than a row";
        if (stride * (need.rows - 1) + need.rowBytes > mapped)
            return "a plane shorter than its rows";
    }
    return nullptr;
}

// Copies `size` bytes with the kernel doing the reads: an unmapped source
// gives EFAULT instead of a fault in this process.
bool readWithoutFault(const std::uint8_t* from, std::uint8_t* to, std::size_t size)
{
    static const pid_t self = getpid();
    while (size > 0) {
        iovec local{to, size};
        iovec remote{const_cast<std::uint8_t*>(from), size};
        const ssize_t done = process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (done <= 0)
            return false;
        from += done;
        to += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Sizes beyond any camera's: refused before a buffer of that size is made.
constexpr int maxSide = 16384;
} // namespace

bool toNV12(const QVideoFrame& source, PixelBuffer& target, const char** whyNot, std::vector<std::uint8_t>* staging)
{
    const char* ignored = nullptr;
    const char*& reason = whyNot ? *whyNot : ignored;
    reason = nullptr;
    if (!source.isValid()) {
        reason = "an invalid frame";
        return false;
    }
    const int w = source.width(), h = source.height();
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) {
        reason = "an empty or impossible picture size";
        return false;
    }
    if (target.format() != PixelFormat::nv12 || w != target.width() || h != target.height()) {
        reason = "a picture size other than the buffer's";
        return false;
    }
    const Layout layout = layoutOf(source.pixelFormat(), w, h);
    QVideoFrame frame(source);
    if (!frame.map(QVideoFrame::ReadOnly)) {
        reason = "a frame that cannot be mapped";
        return false;
    }
    reason = checkMapped(frame, layout);
    if (reason) {
        frame.unmap();
        return false;
    }
    // The planes to read: the mapped ones, or their copies in `staging`.
    std::array<const std::uint8_t*, 3> planes{frame.bits(0), frame.bits(1), frame.bits(2)};
    if (staging) {
        std::array<std::size_t, 3> sizes{};
        std::size_t total = 0;
        for (int p = 0; p < layout.planes; ++p) {
            const auto& need = layout.need[static_cast<std::size_t>(p)];
            sizes[static_cast<std::size_t>(p)] = frame.pixelFormat() == QVideoFrameFormat::Format_Jpeg
                ? static_cast<std::size_t>(frame.mappedBytes(0)) // compressed: all of it
                : static_cast<std::size_t>(frame.bytesPerLine(p) * (need.rows - 1) + need.rowBytes);
            total += sizes[static_cast<std::size_t>(p)];
        }
        if (staging->size() < total)
            staging->resize(total);
        std::size_t offset = 0;
        for (int p = 0; p < layout.planes; ++p) {
            const auto i = static_cast<std::size_t>(p);
            if (!readWithoutFault(frame.bits(p), staging->data() + offset, sizes[i])) {
                frame.unmap();
                reason = "a frame whose memory is no longer mapped";
                return false;
            }
            planes[i] = staging->data() + offset;
            offset += sizes[i];
        }
    }
    auto bits = [&planes](int p) { return planes[static_cast<std::size_t>(p)]; };
    std::uint8_t* y = target.data(0);
    std::uint8_t* uv = target.data(1);
    const int ys = target.stride(0), uvs = target.stride(1);
    bool direct = true; // converted here; false: through QImage below
    int rc = -1;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_NV12:
        rc = libyuv::NV12Copy(bits(0), frame.bytesPerLine(0), bits(1), frame.bytesPerLine(1), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_NV21:
        rc = libyuv::NV21ToNV12(bits(0), frame.bytesPerLine(0), bits(1), frame.bytesPerLine(1), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_YUV420P:
        rc = libyuv::I420ToNV12(bits(0), frame.bytesPerLine(0), bits(1), frame.bytesPerLine(1), bits(2),
                                frame.bytesPerLine(2), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_YV12: // V plane first
        rc = libyuv::I420ToNV12(bits(0), frame.bytesPerLine(0), bits(2), frame.bytesPerLine(2), bits(1),
                                frame.bytesPerLine(1), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_YUYV:
        rc = libyuv::YUY2ToNV12(bits(0), frame.bytesPerLine(0), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_UYVY:
        rc = libyuv::UYVYToNV12(bits(0), frame.bytesPerLine(0), y, ys, uv, uvs, w, h);
        break;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRA8888_Premultiplied:
    case QVideoFrameFormat::Format_BGRX8888: // bytes B, G, R, A: libyuv's "ARGB"
        rc = rgbToFullRangeNV12(libyuv::ARGBToJ420, bits(0), frame.bytesPerLine(0), target);
        break;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888: // bytes R, G, B, A: libyuv's "ABGR"
        rc = rgbToFullRangeNV12(libyuv::ABGRToJ420, bits(0), frame.bytesPerLine(0), target);
        break;
    case QVideoFrameFormat::Format_Jpeg: {
        // The decoder stops at the end of the data; a picture of another size is refused.
        const auto* data = bits(0);
        const auto size = static_cast<std::size_t>(frame.mappedBytes(0)); // staged whole, see above
        int jw = 0, jh = 0;
        if (libyuv::MJPGSize(data, size, &jw, &jh) != 0 || jw != w || jh != h) {
            frame.unmap();
            reason = "a JPEG picture that does not decode to the frame's size";
            return false;
        }
        rc = libyuv::MJPGToNV12(data, size, y, ys, uv, uvs, w, h, w, h);
        break;
    }
    default:
        direct = false;
        break;
    }
    frame.unmap();
    if (direct) {
        if (rc != 0)
            reason = "a frame the converter refused";
        return rc == 0;
    }
    // Anything else (its planes checked above): let Qt turn it into 32-bit RGB first (bytes B, G, R, A on little-endian).
    const QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull() || image.width() != w || image.height() != h) {
        reason = "a frame Qt cannot turn into a picture";
        return false;
    }
    if (rgbToFullRangeNV12(libyuv::ARGBToJ420, image.constBits(), static_cast<int>(image.bytesPerLine()), target) != 0) {
        reason = "a frame the converter refused";
        return false;
    }
    return true;
}

} // namespace kestrel::qtvideoframe
