#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrel {

// A fixed-capacity FIFO that discards its oldest element when full.
//
// Invariants: the `count` slots from `head` (wrapping) hold elements, every
// other slot is empty, and tail == (head + count) % capacity. Not thread-safe:
// the live streamer keeps its buffers on its ingestion queue.
template <typename T>
class BoundedRingBuffer {
public:
    explicit BoundedRingBuffer(std::int64_t capacity) : capacity_(capacity)
    {
        if (capacity < 1)
            throw std::invalid_argument("BoundedRingBuffer capacity must be at least 1");
        storage_.resize(static_cast<std::size_t>(capacity));
    }

    // Appends `element`; returns true when the oldest element had to go to make room.
    bool push(T element)
    {
        bool dropped = false;
        if (count_ == capacity_) {
            storage_[slot(head_)].reset();
            head_ = (head_ + 1) % capacity_;
            --count_;
            dropped = true;
        }
        storage_[slot(tail_)] = std::move(element);
        tail_ = (tail_ + 1) % capacity_;
        ++count_;
        return dropped;
    }

    // Removes and returns the oldest element, or nothing when empty.
    std::optional<T> pop()
    {
        if (count_ < 1)
            return std::nullopt;
        std::optional<T> element = std::move(storage_[slot(head_)]);
        storage_[slot(head_)].reset();
        head_ = (head_ + 1) % capacity_;
        --count_;
        return element;
    }

    // The oldest element without removing it, or null when empty.
    const T* front() const { return count_ < 1 ? nullptr : &*storage_[slot(head_)]; }

    // Empties every slot; the capacity stays.
    void reset()
    {
        storage_.assign(static_cast<std::size_t>(capacity_), std::nullopt);
        count_ = head_ = tail_ = 0;
    }

    std::int64_t count() const { return count_; }
    std::int64_t capacity() const { return capacity_; }
    bool isEmpty() const { return count_ == 0; }
    std::int64_t head() const { return head_; }
    std::int64_t tail() const { return tail_; }
    bool slotIsEmpty(std::int64_t index) const { return !storage_[slot(index)].has_value(); }

private:
    static std::size_t slot(std::int64_t index) { return static_cast<std::size_t>(index); }

    std::int64_t count_ = 0;
    std::int64_t capacity_;
    std::vector<std::optional<T>> storage_;
    std::int64_t head_ = 0;
    std::int64_t tail_ = 0;
};

} // namespace kestrel
