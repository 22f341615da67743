// The Qt frame converter against frames whose memory does not match their
// format: what a camera may deliver around a renegotiation or from a broken
// driver. Each frame's bytes end right at an inaccessible page, so reading
// one byte past the mapped data crashes the test instead of passing unseen.

#include "platform/camera/QtVideoFrameConverter.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QtMultimedia/qtmultimediaglobal.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

class QRhi;
class QRhiTexture;
class QMatrix4x4;

// Qt 6.4's buffer interface behind QVideoFrame (a private header, not
// installed): the constructor and destructor come from the library; the
// slot order (map mode, map, unmap, then three texture hooks) matches its
// vtable. MappedLayout below checks the declaration against the library.
class Q_MULTIMEDIA_EXPORT QAbstractVideoBuffer {
public:
    QAbstractVideoBuffer(QVideoFrame::HandleType type, QRhi* rhi = nullptr);
    virtual ~QAbstractVideoBuffer();
    struct MapData {
        int nPlanes = 0;
        int bytesPerLine[4] = {};
        uchar* data[4] = {};
        int size[4] = {};
    };
    virtual QVideoFrame::MapMode mapMode() const = 0;
    virtual MapData map(QVideoFrame::MapMode mode) = 0;
    virtual void unmap() = 0;
    virtual void* textureHookA(int) const { return nullptr; }
    virtual quint64 textureHandle(int) const { return 0; }
    virtual void textureHookB() const {}

protected:
    QVideoFrame::HandleType m_type;
    QRhi* m_rhi = nullptr;
};

using namespace kestrel;

namespace {

// Bytes that end exactly at a PROT_NONE page.
class GuardedBytes {
public:
    explicit GuardedBytes(std::size_t size)
        : size_(size)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mappedSize_ = (size + page - 1) / page * page + page;
        base_ = static_cast<std::uint8_t*>(mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + mappedSize_ - page, page, PROT_NONE);
        data_ = base_ + mappedSize_ - page - size;
        std::memset(data_, 0x80, size);
    }
    ~GuardedBytes()
    {
        if (base_)
            munmap(base_, mappedSize_);
    }
    // What PipeWire's source does to a buffer a frame still refers to when the stream renegotiates.
    void unmapAll()
    {
        munmap(base_, mappedSize_);
        base_ = nullptr;
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_, mappedSize_;
    std::uint8_t* base_;
    std::uint8_t* data_;
};

struct PlaneSpec {
    int offset, bytesPerLine, size;
};

// A buffer that reports whatever planes it is told to, over guarded memory.
class HostileBuffer : public QAbstractVideoBuffer {
public:
    HostileBuffer(std::size_t bytes, std::vector<PlaneSpec> planes)
        : QAbstractVideoBuffer(QVideoFrame::NoHandle)
        , bytes_(bytes)
        , planes_(std::move(planes))
    {
    }
    QVideoFrame::MapMode mapMode() const override { return mode_; }
    MapData map(QVideoFrame::MapMode mode) override
    {
        mode_ = mode;
        MapData data;
        data.nPlanes = static_cast<int>(planes_.size());
        for (std::size_t p = 0; p < planes_.size(); ++p) {
            data.bytesPerLine[p] = planes_[p].bytesPerLine;
            data.data[p] = bytes_.data() + planes_[p].offset;
            data.size[p] = planes_[p].size;
        }
        return data;
    }
    void unmap() override { mode_ = QVideoFrame::NotMapped; }
    std::uint8_t* bytes() { return bytes_.data(); }
    void unmapAll() { bytes_.unmapAll(); }

private:
    GuardedBytes bytes_;
    std::vector<PlaneSpec> planes_;
    QVideoFrame::MapMode mode_ = QVideoFrame::NotMapped;
};

QVideoFrame hostileFrame(QVideoFrameFormat::PixelFormat format, int w, int h, std::size_t bytes, std::vector<PlaneSpec> planes,
                         HostileBuffer** buffer = nullptr)
{
    auto* b = new HostileBuffer(bytes, std::move(planes));
    if (buffer)
        *buffer = b;
    return QVideoFrame(b, QVideoFrameFormat(QSize(w, h), format)); // the frame owns the buffer
}

// One plane of `stride` × `rows` with the mapped size reported as exactly that.
std::vector<PlaneSpec> packed(int stride, int rows) { return {{0, stride, stride * rows}}; }

TEST(QtVideoFrameGuard, MappedLayoutReachesTheConverterAsDeclared)
{
    auto frame = hostileFrame(QVideoFrameFormat::Format_YUYV, 64, 8, 128 * 8 + 7, {{7, 128, 128 * 8}});
    ASSERT_TRUE(frame.map(QVideoFrame::ReadOnly));
    EXPECT_EQ(frame.bytesPerLine(0), 128);
    EXPECT_EQ(frame.mappedBytes(0), 128 * 8);
    EXPECT_NE(frame.bits(0), nullptr);
    frame.unmap();
}

TEST(QtVideoFrameGuard, FramesWhoseMemoryDoesNotMatchTheirFormatAreRefusedUnread)
{
    using F = QVideoFrameFormat;
    struct Case {
        const char* what;
        F::PixelFormat format;
        int w, h;
        std::size_t bytes;
        std::vector<PlaneSpec> planes;
    };
    const int yuy2Row = 1280 * 2;
    const Case cases[] = {
        // A 1280×720 YUY2 format over the buffer of a smaller renegotiated picture.
        {"renegotiated to 640x360", F::Format_YUYV, 1280, 720, 640 * 2 * 360, packed(640 * 2, 360)},
        {"half the rows delivered", F::Format_YUYV, 1280, 720, std::size_t(yuy2Row) * 360, packed(yuy2Row, 360)},
        {"stride x height one byte past the mapped size", F::Format_YUYV, 1280, 720, std::size_t(yuy2Row) * 720 - 1,
         {{0, yuy2Row, yuy2Row * 720 - 1}}},
        {"stride shorter than a row", F::Format_YUYV, 1280, 720, std::size_t(2000) * 720, packed(2000, 720)},
        {"negative stride", F::Format_UYVY, 64, 16, 128 * 16, {{128 * 15, -128, 128 * 16}}},
        {"zero-size picture", F::Format_YUYV, 0, 0, 4096, packed(128, 32)},
        {"empty mapped plane", F::Format_YUYV, 64, 16, 16, {{0, 128, 0}}},
        // Y plane only: Qt derives the chroma plane from what is left (nothing).
        {"NV12 without its chroma", F::Format_NV12, 1280, 720, 1280 * 720, packed(1280, 720)},
        {"NV12 with half its chroma", F::Format_NV12, 1280, 720, 1280 * 720 + 1280 * 180,
         {{0, 1280, 1280 * 720}, {1280 * 720, 1280, 1280 * 180}}},
        {"I420 with a short V plane", F::Format_YUV420P, 640, 480, 640 * 480 + 320 * 240 + 320 * 100,
         {{0, 640, 640 * 480}, {640 * 480, 320, 320 * 240}, {640 * 480 + 320 * 240, 320, 320 * 100}}},
        {"I420 missing a plane", F::Format_YUV420P, 640, 480, 640 * 480 + 320 * 240,
         {{0, 640, 640 * 480}, {640 * 480, 320, 320 * 240}}},
        {"BGRA at 3 bytes a pixel", F::Format_BGRA8888, 320, 240, std::size_t(960) * 240, packed(960, 240)},
        {"ARGB (through QImage) with half its rows", F::Format_ARGB8888, 320, 240, std::size_t(1280) * 120, packed(1280, 120)},
        {"JPEG that is not one", F::Format_Jpeg, 320, 240, 4000, packed(4000, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto frame = hostileFrame(c.format, c.w, c.h, c.bytes, c.planes);
        PixelBuffer target(PixelFormat::nv12, std::max(c.w, 2), std::max(c.h, 2));
        const char* why = nullptr;
        EXPECT_FALSE(qtvideoframe::toNV12(frame, target, &why));
        EXPECT_NE(why, nullptr);
    }
}

TEST(QtVideoFrameGuard, OddSizesAndPaddedStridesThatFitAreConverted)
{
    using F = QVideoFrameFormat;
    // Exactly as many bytes as the picture needs: any read past them faults.
    struct Case {
        const char* what;
        F::PixelFormat format;
        int w, h;
        std::vector<PlaneSpec> planes;
        std::size_t bytes;
    };
    const int oddRow = (641 + 1) / 2 * 4; // YUY2 rounds the width up to whole pixel pairs
    const Case cases[] = {
        {"odd YUY2 with the last row unpadded", F::Format_YUYV, 641, 481, {{0, oddRow + 64, (oddRow + 64) * 480 + oddRow}},
         std::size_t(oddRow + 64) * 480 + oddRow},
        {"odd UYVY", F::Format_UYVY, 641, 481, packed(oddRow, 481), std::size_t(oddRow) * 481},
        {"odd NV12", F::Format_NV12, 641, 481, {{0, 641, 641 * 481}, {641 * 481, 642, 642 * 241}}, 641 * 481 + 642 * 241},
        {"odd I420", F::Format_YUV420P, 641, 481,
         {{0, 641, 641 * 481}, {641 * 481, 321, 321 * 241}, {641 * 481 + 321 * 241, 321, 321 * 241}},
         641 * 481 + 2 * 321 * 241},
        {"padded BGRA", F::Format_BGRA8888, 333, 77, {{0, 333 * 4 + 12, (333 * 4 + 12) * 77}}, std::size_t(333 * 4 + 12) * 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto frame = hostileFrame(c.format, c.w, c.h, c.bytes, c.planes);
        PixelBuffer target(PixelFormat::nv12, c.w, c.h);
        const char* why = nullptr;
        EXPECT_TRUE(qtvideoframe::toNV12(frame, target, &why)) << (why ? why : "");
    }
}

TEST(QtVideoFrameGuard, AFrameWhoseMemoryWasUnmappedIsRefusedThroughTheStagingCopy)
{
    using F = QVideoFrameFormat;
    std::vector<std::uint8_t> staging;
    for (const auto format : {F::Format_YUYV, F::Format_NV12}) {
        SCOPED_TRACE(F::pixelFormatToString(format).toStdString());
        const std::vector<PlaneSpec> planes = format == F::Format_YUYV
            ? packed(1280 * 2, 720)
            : std::vector<PlaneSpec>{{0, 1280, 1280 * 720}, {1280 * 720, 1280, 1280 * 360}};
        const std::size_t bytes = format == F::Format_YUYV ? std::size_t(1280) * 2 * 720 : std::size_t(1280) * 1080;
        HostileBuffer* buffer = nullptr;
        const auto frame = hostileFrame(format, 1280, 720, bytes, planes, &buffer);
        PixelBuffer target(PixelFormat::nv12, 1280, 720);
        const char* why = nullptr;
        ASSERT_TRUE(qtvideoframe::toNV12(frame, target, &why, &staging)) << (why ? why : ""); // intact: converted from the copy
        EXPECT_EQ(target.data(0)[0], 0x80);
        buffer->unmapAll();
        EXPECT_FALSE(qtvideoframe::toNV12(frame, target, &why, &staging));
        EXPECT_STREQ(why, "a frame whose memory is no longer mapped");
    }
}

TEST(QtVideoFrameGuard, AJpegDecodesOnlyIntoItsOwnSize)
{
    // A real 32×16 JPEG, then the same bytes announced as 64×16 (a stale format).
    std::vector<std::uint8_t> grey(32 * 16 * 3, 128);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    ASSERT_EQ(tjCompress2(encoder, grey.data(), 32, 0, 16, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_420, 90, 0), 0);
    tjDestroy(encoder);
    const int size = static_cast<int>(jpegSize);
    for (const int announcedWidth : {32, 64}) {
        SCOPED_TRACE(announcedWidth);
        HostileBuffer* buffer = nullptr;
        const auto frame = hostileFrame(QVideoFrameFormat::Format_Jpeg, announcedWidth, 16, jpegSize, packed(size, 1), &buffer);
        std::memcpy(buffer->bytes(), jpeg, jpegSize);
        PixelBuffer target(PixelFormat::nv12, announcedWidth, 16);
        EXPECT_EQ(qtvideoframe::toNV12(frame, target), announcedWidth == 32);
    }
    // Cut short: the decoder stops at the end of the data.
    HostileBuffer* buffer = nullptr;
    const auto cut = hostileFrame(QVideoFrameFormat::Format_Jpeg, 32, 16, jpegSize / 2, packed(size / 2, 1), &buffer);
    std::memcpy(buffer->bytes(), jpeg, jpegSize / 2);
    PixelBuffer target(PixelFormat::nv12, 32, 16);
    qtvideoframe::toNV12(cut, target); // may decode a partial picture; must not read past the data
    tjFree(jpeg);
}

} // namespace
