#include "core/streaming/rtmp/ChunkStream.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace kestrel::rtmp;

namespace {

RtmpMessage message(std::uint32_t csid, std::uint32_t timestamp, MessageType type, std::uint32_t streamId,
                    std::size_t length, std::uint8_t seed = 0)
{
    RtmpMessage m{csid, timestamp, type, streamId, std::vector<std::uint8_t>(length)};
    std::iota(m.payload.begin(), m.payload.end(), seed);
    return m;
}

void expectSame(const RtmpMessage& a, const RtmpMessage& b)
{
    EXPECT_EQ(a.chunkStreamId, b.chunkStreamId);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.streamId, b.streamId);
    EXPECT_EQ(a.payload, b.payload);
}

} // namespace

// Messages written with every header form (0–3), extended timestamps and
// large chunk stream ids come back unchanged, whatever the chunk size and
// however the bytes are split on the way.
TEST(ChunkStream, WriterAndReaderAgree)
{
    const std::vector<RtmpMessage> messages = {
        message(3, 0, MessageType::commandAmf0, 0, 300),
        message(6, 0, MessageType::video, 1, 10000, 1),
        message(6, 33, MessageType::video, 1, 10000, 2),   // type 2: same length and type
        message(6, 66, MessageType::video, 1, 5000, 3),    // type 1: new length
        message(4, 23, MessageType::audio, 1, 0),           // empty message
        message(6, 0x1000000, MessageType::video, 1, 700, 4), // extended delta
        message(6, 0x2000000, MessageType::video, 1, 700, 5),
        message(6, 10, MessageType::video, 1, 200, 6),     // timestamp goes back: type 0
        message(70, 5, MessageType::dataAmf0, 1, 500, 7),  // two-byte basic header
        message(400, 5, MessageType::dataAmf0, 1, 500, 8), // three-byte basic header
    };
    for (const std::uint32_t chunkSize : {128u, 4096u, 8192u, 65535u}) {
        for (const std::size_t split : {std::size_t(1), std::size_t(7), std::size_t(1 << 20)}) {
            ChunkWriter writer;
            ChunkReader reader;
            std::vector<std::uint8_t> wire;
            // Both sides change the chunk size with the Set Chunk Size message.
            writer.write(makeSetChunkSize(chunkSize), wire);
            writer.setChunkSize(chunkSize);
            for (const auto& m : messages)
                writer.write(m, wire);
            std::vector<RtmpMessage> received;
            for (std::size_t offset = 0; offset < wire.size(); offset += split) {
                const std::size_t n = std::min(split, wire.size() - offset);
                ASSERT_TRUE(reader.feed(std::span(wire).subspan(offset, n), received)) << reader.error();
            }
            ASSERT_EQ(received.size(), messages.size() + 1) << "chunk size " << chunkSize << " split " << split;
            EXPECT_EQ(reader.chunkSize(), chunkSize);
            for (std::size_t i = 0; i < messages.size(); ++i)
                expectSame(received[i + 1], messages[i]);
            EXPECT_EQ(reader.bytesRead(), wire.size());
        }
    }
}

TEST(ChunkStream, HeaderCompressionOnTheWire)
{
    ChunkWriter writer;
    std::vector<std::uint8_t> wire;
    writer.write(message(6, 100, MessageType::video, 1, 10), wire);
    EXPECT_EQ(wire[0], 0x06); // fmt 0, csid 6
    EXPECT_EQ(wire.size(), 1u + 11u + 10u);
    wire.clear();
    writer.write(message(6, 133, MessageType::video, 1, 10), wire);
    EXPECT_EQ(wire[0], 0x80 | 6); // fmt 2: only the delta
    EXPECT_EQ(wire[3], 33);
    wire.clear();
    writer.write(message(6, 166, MessageType::video, 1, 200), wire);
    EXPECT_EQ(wire[0], 0x40 | 6); // fmt 1: delta, length, type
    EXPECT_EQ(wire[1 + 7 + 128], 0xC0 | 6); // fmt 3 continuation after 128 bytes
}

// A type-3 chunk that starts a new message reuses the previous delta, and
// extended timestamps are repeated on continuation chunks (nginx and FFmpeg
// both write them that way).
TEST(ChunkStream, ReadsPeerWrittenForms)
{
    std::vector<std::uint8_t> wire = {
        0x04, 0, 0, 10, 0, 0, 2, 8, 1, 0, 0, 0, 0xAA, 0xBB, // fmt 0, ts 10, audio, 2 bytes
        0xC4, 0xCC, 0xDD,                                    // fmt 3: new message, ts 10 + 10
        0x05, 0xFF, 0xFF, 0xFF, 0, 0, 130, 9, 1, 0, 0, 0, 0x01, 0, 0, 0, // fmt 0, extended ts 0x1000000
    };
    wire.insert(wire.end(), 128, 0x11);
    wire.insert(wire.end(), {0xC5, 0x01, 0, 0, 0, 0x22, 0x22});
    ChunkReader reader;
    std::vector<RtmpMessage> out;
    ASSERT_TRUE(reader.feed(wire, out)) << reader.error();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].timestamp, 10u);
    EXPECT_EQ(out[1].timestamp, 20u);
    EXPECT_EQ(out[1].payload, (std::vector<std::uint8_t>{0xCC, 0xDD}));
    EXPECT_EQ(out[2].timestamp, 0x1000000u);
    EXPECT_EQ(out[2].payload.size(), 130u);
    EXPECT_EQ(out[2].payload.back(), 0x22);
}

TEST(ChunkStream, ProtocolViolationsAreReported)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {"continuation on an unknown chunk stream", {0xC3, 0x00}},
        {"set chunk size of zero", {0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"short set chunk size", {0x02, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0}},
        {"message too long", {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 20, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        ChunkReader reader;
        std::vector<RtmpMessage> out;
        EXPECT_FALSE(reader.feed(c.data, out)) << c.name;
        EXPECT_FALSE(reader.error().empty()) << c.name;
        EXPECT_FALSE(reader.feed(std::vector<std::uint8_t>{0x02}, out)) << "stays failed: " << c.name;
    }
}

TEST(ChunkStream, AbortDropsThePartialMessage)
{
    ChunkWriter writer;
    std::vector<std::uint8_t> wire;
    writer.write(message(6, 0, MessageType::video, 1, 300), wire);
    wire.resize(1 + 11 + 128); // only the first chunk
    RtmpMessage abort{2, 0, MessageType::abort, 0, {}};
    putBE32(abort.payload, 6);
    writer.write(abort, wire);
    writer.write(message(6, 40, MessageType::video, 1, 5, 9), wire);
    ChunkReader reader;
    std::vector<RtmpMessage> out;
    ASSERT_TRUE(reader.feed(wire, out)) << reader.error();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, MessageType::abort);
    EXPECT_EQ(out[1].payload.size(), 5u);
}
