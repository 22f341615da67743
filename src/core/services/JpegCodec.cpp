/*
 * Turns pixel buffers into JPEG bytes, and JPEG bytes or files back into BGRA buffers, through
 * TurboJPEG. Encoding first converts planar video pictures to BGRA with libyuv, so the compressor
 * sees one layout. Both decoding routes read the header before allocating pixels: one checks the
 * pixel count against a fixed limit, the other picks a reduced output size that fits the caller's
 * edge. Failures come back as an empty optional or a null pointer, and no state is kept between
 * calls.
 */
#include "core/services/JpegCodec.h"

#include <QFile>
#include <QFileInfo>
#include <libyuv.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::jpeg {

namespace {

constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;

struct HandleCloser {
    // A unique_ptr skips its deleter when it holds null, so a failed init never reaches tjDestroy.
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// BGRA copy of an NV12 or I420 picture (BT.709 video range).
std::unique_ptr<PixelBuffer> toBgra(const PixelBuffer& image)
{
    auto out = std::make_unique<PixelBuffer>(PixelFormat::bgra, image.width(), image.height());
    // A format matching neither branch keeps -1 and so yields null instead of an unfilled picture.
    int rc = -1;
    if (image.format() == PixelFormat::nv12) {
        rc = libyuv::NV12ToARGBMatrix(image.data(0), image.stride(0), image.data(1), image.stride(1), out->data(0),
                                      out->stride(0), &libyuv::kYuvH709Constants, image.width(), image.height());
    } else if (image.format() == PixelFormat::i420) {
        rc = libyuv::I420ToARGBMatrix(image.data(0), image.stride(0), image.data(1), image.stride(1), image.data(2),
                                      image.stride(2), out->data(0), out->stride(0), &libyuv::kYuvH709Constants,
                                      image.width(), image.height());
    }
    return rc == 0 ? std::move(out) : nullptr;
}

} // namespace

std::optional<QByteArray> encode(const PixelBuffer& image, double quality)
{
    std::unique_ptr<PixelBuffer> converted;
    const PixelBuffer* bgra = &image;
    if (image.format() != PixelFormat::bgra) {
        converted = toBgra(image);
        if (!converted)
            return std::nullopt;
        // Only borrowed: converted owns these pixels and has to live until compression is done.
        bgra = converted.get();
    }
    Handle handle(tjInitCompress());
    if (!handle)
        return std::nullopt;
    // Rounding matters because 0.29 * 100 is slightly below 29 in binary and a plain cast would
    // give 28. The clamp lifts a quality of 0 to 1, the lowest the library accepts.
    const int libjpegQuality = std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
    // Starting from null lets TurboJPEG allocate the output itself, so it must be released with
    // tjFree on both paths below.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjCompress2(handle.get(), bgra->data(0), bgra->width(), bgra->stride(0), bgra->height(), TJPF_BGRA,
                               &out, &outSize, TJSAMP_420, libjpegQuality, TJFLAG_ACCURATEDCT);
    if (rc != 0 || !out) {
        tjFree(out);
        return std::nullopt;
    }
    QByteArray result(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outSize));
    tjFree(out);
    return result;
}

ConstPixelBufferRef decode(const QByteArray& data)
{
    if (data.isEmpty())
        return nullptr;
    Handle handle(tjInitDecompress());
    if (!handle)
        return nullptr;
    auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling, &colorspace) != 0)
        return nullptr;
    // Widening before the multiplication keeps large header sizes from overflowing int. 8192 x
    // 8192 is exactly the limit and passes; 8193 x 8192 is refused.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > maxDecodedPixels)
        return nullptr;
    auto image = std::make_shared<PixelBuffer>(PixelFormat::bgra, width, height);
    // A damaged tail is reported as a warning; only a real error refuses the picture.
    if (tjDecompress2(handle.get(), bytes, size, image->data(0), width, image->stride(0), height, TJPF_BGRA, 0) != 0
        && tjGetErrorCode(handle.get()) == TJERR_FATAL)
        return nullptr;
    return image;
}

ConstPixelBufferRef decodeFileScaled(const QString& path, int maxEdge)
{
    // O_NOFOLLOW: a symbolic link planted under the name is refused, not read
    // through; O_NONBLOCK and the S_ISREG check: nor is a pipe or device.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    QFile file;
    struct stat info {};
    // QFile takes over the descriptor only if open succeeds, which is why open comes last in the
    // condition and the failure branch closes fd by hand.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxFileBytes
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    const QByteArray data = file.read(maxFileBytes);
    if (data.isEmpty())
        return nullptr;
    Handle handle(tjInitDecompress());
    if (!handle)
        return nullptr;
    auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling, &colorspace) != 0
        || width <= 0 || height <= 0)
        return nullptr;
    // The largest of the decoder's scaling factors whose result fits.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int bestWidth = 0, bestHeight = 0;
    for (int i = 0; factors && i < count; ++i) {
        // Skips factors that enlarge, so a small picture comes out at its own size at most.
        if (factors[i].num > factors[i].denom)
            continue;
        const int w = TJSCALED(width, factors[i]);
        const int h = TJSCALED(height, factors[i]);
        // TJSCALED rounds up. With 4000 x 3000 and maxEdge 1000, 3/8 gives 1500 x 1125 and is too
        // wide, while 1/4 gives 1000 x 750 and wins over 1/8.
        if (w <= maxEdge && h <= maxEdge && w > bestWidth) {
            bestWidth = w;
            bestHeight = h;
        }
    }
    if (bestWidth <= 0 || bestHeight <= 0)
        return nullptr;
    auto image = std::make_shared<PixelBuffer>(PixelFormat::bgra, bestWidth, bestHeight);
    // Asking for exactly the computed size makes the library settle on that same factor. As in
    // decode, a mere warning still returns the picture.
    if (tjDecompress2(handle.get(), bytes, size, image->data(0), bestWidth, image->stride(0), bestHeight, TJPF_BGRA, 0)
            != 0
        && tjGetErrorCode(handle.get()) == TJERR_FATAL)
        return nullptr;
    return image;
}

ConstPixelBufferRef decodeFile(const QString& path)
{
    // Only regular files: a named pipe or device planted under this name
    // would block or never end.
    if (!QFileInfo(path).isFile())
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileBytes)
        return nullptr;
    return decode(file.read(maxFileBytes));
}

} // namespace kestrel::jpeg
