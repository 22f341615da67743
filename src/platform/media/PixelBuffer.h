#pragma once

#include "platform/media/MediaTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrel {

// Memory layouts of a picture. NV12 and I420 are BT.709 video range unless a
// producer says otherwise; BGRA is 8 bits per channel, B first in memory
// (little-endian ARGB as libyuv names it), premultiplied alpha.
enum class PixelFormat { bgra, nv12, i420 };

const char* pixelFormatName(PixelFormat format);

// One picture in memory: planes with their row strides (rows 64-byte aligned).
// Row 0 is the top row. A buffer is written by its producer before it is
// shared; once a frame carries it, it is read-only for everyone.
class PixelBuffer {
public:
    PixelBuffer(PixelFormat format, int width, int height);

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planeCount() const { return planeCount_; }
    std::uint8_t* data(int plane) { return storage_.data() + offsets_[plane]; }
    const std::uint8_t* data(int plane) const { return storage_.data() + offsets_[plane]; }
    int stride(int plane) const { return strides_[plane]; }
    int planeHeight(int plane) const;
    std::size_t byteSize() const { return storage_.size(); }

private:
    PixelFormat format_;
    int width_;
    int height_;
    int planeCount_ = 1;
    std::array<int, 3> strides_{};
    std::array<std::size_t, 3> offsets_{};
    std::vector<std::uint8_t> storage_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;
using ConstPixelBufferRef = std::shared_ptr<const PixelBuffer>;

// Recycles buffers of one format and size. acquire() hands out a buffer that
// goes back to the pool when its last reference drops (the pool may already
// be gone: then it is freed). At most `maxOutstanding` buffers are out at a
// time; beyond that acquire() returns nullptr and the caller drops its frame
// instead of allocating without bound. Thread-safe.
class PixelBufferPool {
public:
    PixelBufferPool(PixelFormat format, int width, int height, int maxOutstanding);

    PixelBufferRef acquire();

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int outstanding() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::unique_ptr<PixelBuffer>> free;
        int outstanding = 0;
    };
    PixelFormat format_;
    int width_;
    int height_;
    int maxOutstanding_;
    std::shared_ptr<Shared> shared_;
};

// A camera or composed picture with its presentation time.
struct VideoFrame {
    ConstPixelBufferRef buffer;
    MediaTime pts;
    // How the camera that took it is mounted: the clockwise turn (0, 90, 180
    // or 270 degrees) that makes its picture upright. 0 for a webcam, a movie
    // file or a screen; 90 for a phone-style sensor that reads out sideways.
    // A frame that has been turned is upright: 0.
    int mountingDegrees = 0;
};

// Interleaved 32-bit float PCM with the presentation time of its first sample,
// on the same clock as the video frames.
struct AudioChunk {
    MediaTime pts;
    int sampleRate = 48000;
    int channels = 1;
    std::vector<float> samples; // frames × channels

    int frameCount() const { return channels > 0 ? static_cast<int>(samples.size()) / channels : 0; }
};
using AudioChunkRef = std::shared_ptr<const AudioChunk>;

} // namespace kestrel
