/*
 * Splits RTMP messages into chunks and puts them together again. The writer keeps the last header
 * sent on each chunk stream and uses it to leave out fields that repeat. The reader buffers
 * incoming bytes, takes one whole chunk at a time and keeps a partial message per chunk stream, so
 * messages on different streams may interleave. It acts on Set Chunk Size and Abort itself as they
 * arrive, yet still hands them on. The small builders at the end prepare control messages, which
 * become bytes only through the writer.
 */
#include "core/streaming/rtmp/ChunkStream.h"

#include <algorithm>

namespace kestrel::rtmp {
namespace {

constexpr std::uint32_t kExtendedMarker = 0xFFFFFF;

// Chooses the shortest of three forms, which cover ids 2 to 65599. The three-byte form stores the
// id minus 64 with the low byte first: id 400 gives 336, or 0x150, written as 50 01.
void putBasicHeader(std::vector<std::uint8_t>& out, std::uint8_t format, std::uint32_t csid)
{
    const auto fmt = static_cast<std::uint8_t>(format << 6);
    if (csid >= 2 && csid <= 63) {
        out.push_back(fmt | static_cast<std::uint8_t>(csid));
    } else if (csid >= 64 && csid <= 319) {
        out.push_back(fmt | 0);
        out.push_back(static_cast<std::uint8_t>(csid - 64));
    } else {
        out.push_back(fmt | 1);
        const std::uint32_t v = csid - 64;
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

} // namespace

void ChunkWriter::write(const RtmpMessage& message, std::vector<std::uint8_t>& out)
{
    const auto length = static_cast<std::uint32_t>(message.payload.size());
    auto found = last_.find(message.chunkStreamId);
    std::uint8_t format = 0;
    std::uint32_t timeField = message.timestamp;
    // A delta needs an earlier message on this chunk stream with the same message stream id and a
    // timestamp that has not gone back; otherwise the full header carries the absolute time. From
    // 1000 to 1040 the field is 40, and the format is 2 if length and type also repeat, else 1.
    if (found != last_.end() && found->second.streamId == message.streamId &&
        message.timestamp >= found->second.timestamp) {
        const Last& last = found->second;
        timeField = message.timestamp - last.timestamp;
        format = (last.length == length && last.type == message.type) ? 2 : 1;
    }
    const bool extended = timeField >= kExtendedMarker;

    putBasicHeader(out, format, message.chunkStreamId);
    putBE24(out, extended ? kExtendedMarker : timeField);
    if (format <= 1) {
        putBE24(out, length);
        out.push_back(static_cast<std::uint8_t>(message.type));
    }
    if (format == 0) {
        // The message stream id alone is little-endian.
        const std::uint32_t id = message.streamId;
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(id >> shift));
    }
    if (extended)
        putBE32(out, timeField);

    std::size_t offset = 0;
    // The body runs at least once, so an empty payload still gets its header. With a chunk size of
    // 128, 300 bytes go out as 128, 128 and 44, with a format 3 header before the second and
    // third.
    for (;;) {
        const std::size_t take = std::min<std::size_t>(chunkSize_, length - offset);
        out.insert(out.end(), message.payload.begin() + static_cast<std::ptrdiff_t>(offset),
                   message.payload.begin() + static_cast<std::ptrdiff_t>(offset + take));
        offset += take;
        if (offset >= length)
            break;
        putBasicHeader(out, 3, message.chunkStreamId);
        // The extended time is repeated in each continuation chunk, because the reader expects
        // four bytes there whenever the stream's last header used them.
        if (extended)
            putBE32(out, timeField);
    }
    last_[message.chunkStreamId] = Last{message.timestamp, length, message.type, message.streamId};
}

bool ChunkReader::failWith(std::string message)
{
    error_ = std::move(message);
    return false;
}

// Accepts input split at any point, down to single bytes, and appends the messages it completes.
// An error is final: later calls return false at once and do not count their bytes.
bool ChunkReader::feed(std::span<const std::uint8_t> data, std::vector<RtmpMessage>& out)
{
    if (!error_.empty())
        return false;
    bytesRead_ += data.size();
    pending_.insert(pending_.end(), data.begin(), data.end());
    for (;;) {
        const Step step = parseOne(out);
        if (step == Step::failed)
            return false;
        if (step == Step::needMore)
            break;
    }
    if (pendingOffset_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_));
        pendingOffset_ = 0;
    }
    return true;
}

// Parses a single chunk from the pending bytes. Until the whole chunk is there, pendingOffset_
// stays put and the next call starts over from the chunk's first byte.
ChunkReader::Step ChunkReader::parseOne(std::vector<RtmpMessage>& out)
{
    const std::uint8_t* p = pending_.data() + pendingOffset_;
    const std::size_t available = pending_.size() - pendingOffset_;
    std::size_t pos = 0;
    auto have = [&](std::size_t n) { return available - pos >= n; };

    if (!have(1))
        return Step::needMore;
    const std::uint8_t format = p[0] >> 6;
    std::uint32_t csid = p[0] & 0x3F;
    pos = 1;
    if (csid == 0) {
        if (!have(1))
            return Step::needMore;
        csid = 64u + p[pos];
        pos += 1;
    } else if (csid == 1) {
        if (!have(2))
            return Step::needMore;
        csid = 64u + p[pos] + 256u * p[pos + 1];
        pos += 2;
    }

    static constexpr std::size_t headerSizes[4] = {11, 7, 3, 0};
    if (!have(headerSizes[format]))
        return Step::needMore;

    auto existing = streams_.find(csid);
    if (existing == streams_.end()) {
        if (format != 0)
            return failWith("chunk stream " + std::to_string(csid) + " continues without a full header")
                       ? Step::consumed
                       : Step::failed;
        if (streams_.size() >= kMaxChunkStreams)
            return failWith("too many chunk streams") ? Step::consumed : Step::failed;
    }
    // Work on a copy: if the chunk is incomplete nothing may change.
    State state = existing != streams_.end() ? std::move(existing->second) : State{};
    auto restore = [&] {
        if (existing != streams_.end())
            existing->second = std::move(state);
    };
    // An empty payload marks the start of a message, which tells a format 3 chunk that reuses the
    // last header from one that continues a message.
    const bool newMessage = state.payload.empty();

    std::uint32_t timeField = 0;
    if (format <= 2)
        timeField = readBE24(p + pos);
    if (format <= 1) {
        state.length = readBE24(p + pos + 3);
        state.type = static_cast<MessageType>(p[pos + 6]);
    }
    if (format == 0)
        state.streamId = std::uint32_t(p[pos + 7]) | (std::uint32_t(p[pos + 8]) << 8) |
                         (std::uint32_t(p[pos + 9]) << 16) | (std::uint32_t(p[pos + 10]) << 24);
    pos += headerSizes[format];

    // Format 3 has no time field, so whether four extra bytes follow is remembered from the
    // stream's last header; they are then skipped without being used.
    const bool extended = format <= 2 ? timeField == kExtendedMarker : state.extended;
    if (extended) {
        if (!have(4)) {
            restore();
            return Step::needMore;
        }
        const std::uint32_t value = readBE32(p + pos);
        pos += 4;
        if (format <= 2)
            timeField = value;
    }

    if (state.length > kMaxMessageLength) {
        restore();
        return failWith("message of " + std::to_string(state.length) + " bytes is too long") ? Step::consumed
                                                                                              : Step::failed;
    }

    const std::uint32_t remaining = state.length - static_cast<std::uint32_t>(std::min<std::size_t>(state.payload.size(), state.length));
    const std::uint32_t take = std::min(remaining, chunkSize_);
    if (!have(take)) {
        restore();
        return Step::needMore;
    }

    // The chunk is complete: commit the header.
    if (format <= 2) {
        // A full header while a message is half read: the peer gave up on it.
        state.payload.clear();
        state.extended = extended;
        if (format == 0) {
            state.timestamp = timeField;
            state.delta = timeField;
            state.started = true;
        } else {
            state.delta = timeField;
            state.timestamp += timeField;
        }
    } else if (newMessage) {
        // A new message without a header of its own advances by the last delta: after 1040 with a
        // delta of 40 it gets 1080. A continuation leaves the time alone.
        state.timestamp += state.delta;
    }
    // Grow with the data that really arrives, not with what the header claims.
    if (state.payload.empty())
        state.payload.reserve(std::min<std::uint32_t>(state.length, 64 * 1024));
    state.payload.insert(state.payload.end(), p + pos, p + pos + take);
    pos += take;
    pendingOffset_ += pos;

    std::optional<RtmpMessage> complete;
    if (state.payload.size() >= state.length) {
        complete = RtmpMessage{csid, state.timestamp, state.type, state.streamId, std::move(state.payload)};
        state.payload = {};
    }
    streams_[csid] = std::move(state);

    if (complete) {
        if (complete->type == MessageType::setChunkSize) {
            if (complete->payload.size() < 4)
                return failWith("short Set Chunk Size") ? Step::consumed : Step::failed;
            // The top bit is not part of the size. The new size applies from the next chunk
            // parsed, even within the same call to feed().
            const std::uint32_t size = readBE32(complete->payload.data()) & 0x7FFFFFFF;
            if (size == 0)
                return failWith("Set Chunk Size of 0") ? Step::consumed : Step::failed;
            chunkSize_ = size;
        } else if (complete->type == MessageType::abort && complete->payload.size() >= 4) {
            // Abort names the chunk stream whose half-read message is dropped; its header fields
            // stay, so later chunks can still build on them.
            const auto aborted = streams_.find(readBE32(complete->payload.data()));
            if (aborted != streams_.end())
                aborted->second.payload.clear();
        }
        out.push_back(std::move(*complete));
    }
    return Step::consumed;
}

RtmpMessage makeSetChunkSize(std::uint32_t size)
{
    RtmpMessage m{chunkStream::control, 0, MessageType::setChunkSize, 0, {}};
    // Clears the top bit, matching the mask the reader applies.
    putBE32(m.payload, size & 0x7FFFFFFF);
    return m;
}

RtmpMessage makeAcknowledgement(std::uint32_t sequenceNumber)
{
    RtmpMessage m{chunkStream::control, 0, MessageType::acknowledgement, 0, {}};
    putBE32(m.payload, sequenceNumber);
    return m;
}

RtmpMessage makeWindowAckSize(std::uint32_t size)
{
    RtmpMessage m{chunkStream::control, 0, MessageType::windowAckSize, 0, {}};
    putBE32(m.payload, size);
    return m;
}

RtmpMessage makePingResponse(std::uint32_t timestamp)
{
    RtmpMessage m{chunkStream::control, 0, MessageType::userControl, 0, {}};
    // The payload is a two-byte event type, 7 for a ping response, followed by the timestamp.
    putBE16(m.payload, 7);
    putBE32(m.payload, timestamp);
    return m;
}

} // namespace kestrel::rtmp
