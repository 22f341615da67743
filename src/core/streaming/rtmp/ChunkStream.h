#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrel::rtmp {

// RTMP message types used by a publishing client.
enum class MessageType : std::uint8_t {
    setChunkSize = 1,
    abort = 2,
    acknowledgement = 3,
    userControl = 4,
    windowAckSize = 5,
    setPeerBandwidth = 6,
    audio = 8,
    video = 9,
    dataAmf3 = 15,
    commandAmf3 = 17,
    dataAmf0 = 18,
    commandAmf0 = 20,
    aggregate = 22,
};

// Chunk stream ids this client writes on.
namespace chunkStream {
inline constexpr std::uint32_t control = 2;
inline constexpr std::uint32_t command = 3;
inline constexpr std::uint32_t audio = 4;
inline constexpr std::uint32_t data = 5;
inline constexpr std::uint32_t video = 6;
} // namespace chunkStream

struct RtmpMessage {
    std::uint32_t chunkStreamId = chunkStream::command;
    std::uint32_t timestamp = 0; // milliseconds, wraps at 2^32
    MessageType type = MessageType::commandAmf0;
    std::uint32_t streamId = 0;
    std::vector<std::uint8_t> payload;
};

// Splits messages into chunks. Headers are compressed per chunk stream the
// usual way: type 0 for the first message on a chunk stream (or when the
// timestamp goes backwards), type 1 when only the message stream id repeats,
// type 2 when length and type repeat too, and type 3 for continuation chunks.
// Timestamps (or deltas) of 0xFFFFFF and more go into the extended field,
// which continuation chunks repeat.
class ChunkWriter {
public:
    static constexpr std::uint32_t kDefaultChunkSize = 128;

    void setChunkSize(std::uint32_t size) { chunkSize_ = size; }
    std::uint32_t chunkSize() const { return chunkSize_; }
    // Appends the chunks of `message` to `out`.
    void write(const RtmpMessage& message, std::vector<std::uint8_t>& out);

private:
    struct Last {
        std::uint32_t timestamp = 0;
        std::uint32_t length = 0;
        MessageType type{};
        std::uint32_t streamId = 0;
    };
    std::uint32_t chunkSize_ = kDefaultChunkSize;
    std::unordered_map<std::uint32_t, Last> last_;
};

// Reassembles messages from incoming bytes. Set Chunk Size and Abort are
// applied here, as they change how the very next chunk is read, and still
// handed out so the connection can log them.
class ChunkReader {
public:
    // Messages longer than this are a protocol violation (the field allows
    // 16 MiB; nothing a publishing client receives comes near it).
    static constexpr std::uint32_t kMaxMessageLength = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxChunkStreams = 32;

    // Consumes what it can from `data`; complete messages go to `out`.
    // Returns false on a protocol violation (see error()); the reader is then
    // unusable.
    bool feed(std::span<const std::uint8_t> data, std::vector<RtmpMessage>& out);
    const std::string& error() const { return error_; }
    std::uint32_t chunkSize() const { return chunkSize_; }
    std::uint64_t bytesRead() const { return bytesRead_; }

private:
    struct State {
        std::uint32_t timestamp = 0;
        std::uint32_t delta = 0;
        std::uint32_t length = 0;
        MessageType type{};
        std::uint32_t streamId = 0;
        bool extended = false;
        bool started = false; // a header of type 0 was seen
        std::vector<std::uint8_t> payload;
    };
    enum class Step { needMore, consumed, failed };
    Step parseOne(std::vector<RtmpMessage>& out);
    bool failWith(std::string message);

    std::vector<std::uint8_t> pending_;
    std::size_t pendingOffset_ = 0;
    std::uint32_t chunkSize_ = ChunkWriter::kDefaultChunkSize;
    std::unordered_map<std::uint32_t, State> streams_;
    std::uint64_t bytesRead_ = 0;
    std::string error_;
};

// Big-endian helpers shared by the protocol files.
inline void putBE16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void putBE24(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    putBE16(out, v);
}
inline void putBE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    putBE24(out, v);
}
inline std::uint32_t readBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint32_t readBE24(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Protocol control and user control messages.
RtmpMessage makeSetChunkSize(std::uint32_t size);
RtmpMessage makeAcknowledgement(std::uint32_t sequenceNumber);
RtmpMessage makeWindowAckSize(std::uint32_t size);
RtmpMessage makePingResponse(std::uint32_t timestamp);

} // namespace kestrel::rtmp
