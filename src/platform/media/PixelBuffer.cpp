/*
 * Lays a picture's planes out back to back in one byte block and recycles such pictures through a
 * pool. The pool keeps its count and idle list in a separate block under one mutex. Each reference
 * handed out carries a deleter that looks that block up again, so dropping the last reference is
 * what returns the buffer.
 */
#include "platform/media/PixelBuffer.h"

#include <stdexcept>

namespace kestrel {

namespace {
// Rounds up to a multiple of 64: 100 becomes 163, and clearing the low six bits leaves 128.
int align64(int n) { return (n + 63) & ~63; }
} // namespace

const char* pixelFormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::bgra: return "BGRA";
    case PixelFormat::nv12: return "NV12";
    case PixelFormat::i420: return "I420";
    }
    return "?";
}

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height)
    : format_(format)
    , width_(width)
    , height_(height)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("pixel buffer size must be positive");
    const int chromaWidth = (width + 1) / 2;
    switch (format) {
    case PixelFormat::bgra:
        planeCount_ = 1;
        strides_ = {align64(width * 4), 0, 0};
        break;
    case PixelFormat::nv12:
        planeCount_ = 2;
        strides_ = {align64(width), align64(chromaWidth * 2), 0};
        break;
    case PixelFormat::i420:
        planeCount_ = 3;
        strides_ = {align64(width), align64(chromaWidth), align64(chromaWidth)};
        break;
    }
    // NV12 at 1280x720 puts its planes at 0 and 921600, 1382400 bytes in total.
    std::size_t offset = 0;
    for (int p = 0; p < planeCount_; ++p) {
        offsets_[p] = offset;
        offset += static_cast<std::size_t>(strides_[p]) * planeHeight(p);
    }
    storage_.resize(offset);
}

int PixelBuffer::planeHeight(int plane) const
{
    return plane == 0 ? height_ : (height_ + 1) / 2;
}

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, int maxOutstanding)
    : format_(format)
    , width_(width)
    , height_(height)
    , maxOutstanding_(maxOutstanding)
    , shared_(std::make_shared<Shared>())
{
}

PixelBufferRef PixelBufferPool::acquire()
{
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->outstanding >= maxOutstanding_)
            return nullptr;
        // Counted under the same lock as the limit check, so two threads cannot both take the last
        // place; allocation then happens outside the lock.
        ++shared_->outstanding;
        if (!shared_->free.empty()) {
            buffer = std::move(shared_->free.back());
            shared_->free.pop_back();
        }
    }
    if (!buffer)
        buffer = std::make_unique<PixelBuffer>(format_, width_, height_);
    // Weak, so that a buffer still in use does not keep the idle list of a destroyed pool alive.
    std::weak_ptr<Shared> weakShared = shared_;
    return PixelBufferRef(buffer.release(), [weakShared](PixelBuffer* returned) {
        std::unique_ptr<PixelBuffer> owned(returned);
        if (auto shared = weakShared.lock()) {
            std::lock_guard lock(shared->mutex);
            --shared->outstanding;
            shared->free.push_back(std::move(owned));
        }
    });
}

int PixelBufferPool::outstanding() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->outstanding;
}

} // namespace kestrel
