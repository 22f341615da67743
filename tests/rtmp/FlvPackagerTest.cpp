#include "core/streaming/rtmp/FlvPackager.h"

#include <gtest/gtest.h>

using namespace kestrel;
using namespace kestrel::rtmp;

namespace {

const std::vector<std::uint8_t> kSps = {0x67, 0x4D, 0x40, 0x1F, 0xAA, 0xBB};
const std::vector<std::uint8_t> kPps = {0x68, 0xEE, 0x3C, 0x80};

std::vector<std::uint8_t> annexB(std::initializer_list<std::vector<std::uint8_t>> units)
{
    std::vector<std::uint8_t> out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

MediaTime ms(std::int64_t value) { return MediaTime{value, 1000}; }

} // namespace

TEST(FlvPackager, SequenceHeaderThenLengthPrefixedFrames)
{
    FlvPackager packager;
    std::vector<FlvTag> tags;
    // Not decodable without a keyframe first.
    EXPECT_FALSE(packager.packVideo(annexB({{0x41, 0x9A}}), ms(1000), ms(1000), false, tags));
    const auto key = annexB({{0x09, 0xF0}, kSps, kPps, {0x65, 0x88, 0x84}});
    ASSERT_TRUE(packager.packVideo(key, ms(1040), ms(1000), true, tags));
    ASSERT_EQ(tags.size(), 2u);
    const std::vector<std::uint8_t> header = {0x17, 0, 0, 0, 0, 1, 0x4D, 0x40, 0x1F, 0xFF, 0xE1, 0, 6,
                                              0x67, 0x4D, 0x40, 0x1F, 0xAA, 0xBB, 1, 0, 4, 0x68, 0xEE, 0x3C, 0x80};
    EXPECT_EQ(tags[0].payload, header);
    EXPECT_EQ(tags[0].timestamp, 0u);
    // AUD, SPS and PPS are left out of the frame; cts = 40 ms.
    const std::vector<std::uint8_t> frame = {0x17, 1, 0, 0, 40, 0, 0, 0, 3, 0x65, 0x88, 0x84};
    EXPECT_EQ(tags[1].payload, frame);

    tags.clear();
    ASSERT_TRUE(packager.packVideo(annexB({{0x41, 0x9A}}), ms(1033), ms(1033), false, tags));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].payload[0], 0x27);
    EXPECT_EQ(tags[0].timestamp, 33u);

    // New parameter sets (an encoder restart): a new sequence header first.
    tags.clear();
    auto sps2 = kSps;
    sps2[3] = 0x28;
    ASSERT_TRUE(packager.packVideo(annexB({sps2, kPps, {0x65, 1}}), ms(1066), ms(1066), true, tags));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].payload[1], 0);
    EXPECT_EQ(tags[0].payload[8], 0x28);
}

TEST(FlvPackager, AvcCExtradataAndLengthPrefixedInput)
{
    FlvPackager packager;
    ASSERT_TRUE(packager.setVideoConfig(FlvPackager::avcDecoderConfigurationRecord(kSps, kPps)));
    std::vector<FlvTag> tags;
    const std::vector<std::uint8_t> sample = {0, 0, 0, 2, 0x65, 0x11};
    ASSERT_TRUE(packager.packVideo(sample, ms(0), MediaTime::invalid(), true, tags));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[1].payload, (std::vector<std::uint8_t>{0x17, 1, 0, 0, 0, 0, 0, 0, 2, 0x65, 0x11}));
    EXPECT_FALSE(packager.setVideoConfig(std::vector<std::uint8_t>{1, 2, 3}));
    tags.clear();
    EXPECT_FALSE(packager.packVideo(std::vector<std::uint8_t>{0, 0, 0, 9, 0x65}, ms(33), ms(33), false, tags))
        << "a length past the end is refused";
}

TEST(FlvPackager, AacHeaderRawFramesAndAdts)
{
    EXPECT_EQ(FlvPackager::aacAudioSpecificConfig(44100, 1), (std::vector<std::uint8_t>{0x12, 0x08}));
    EXPECT_EQ(FlvPackager::aacAudioSpecificConfig(48000, 2), (std::vector<std::uint8_t>{0x11, 0x90}));

    FlvPackager packager;
    std::vector<FlvTag> tags;
    EXPECT_FALSE(packager.packAudio(std::vector<std::uint8_t>{0x21, 0x10}, ms(0), tags)) << "no configuration yet";
    // ADTS, AAC LC, 44.1 kHz, mono, no CRC: the header gives the configuration.
    const std::vector<std::uint8_t> adts = {0xFF, 0xF1, 0x50, 0x40, 0x01, 0x3F, 0xFC, 0xDE, 0xAD};
    ASSERT_TRUE(packager.packAudio(adts, ms(500), tags));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].payload, (std::vector<std::uint8_t>{0xAF, 0, 0x12, 0x08}));
    EXPECT_EQ(tags[1].payload, (std::vector<std::uint8_t>{0xAF, 1, 0xDE, 0xAD}));
    EXPECT_EQ(tags[1].type, MessageType::audio);
}

// Both tracks count from the first sample of either. Audio times are unique
// and increasing: a frame from before the base or not after the last one is
// not sent (players reject repeated times); video, which cannot lose a frame
// without breaking the picture, is moved one millisecond past the last.
TEST(FlvPackager, TimestampsRelativeAndStrictlyIncreasingPerTrack)
{
    FlvPackager packager;
    packager.setAudioConfig(FlvPackager::aacAudioSpecificConfig(44100, 1));
    std::vector<FlvTag> tags;
    ASSERT_TRUE(packager.packAudio(std::vector<std::uint8_t>{1}, MediaTime{441000, 44100}, tags));
    ASSERT_TRUE(packager.packVideo(annexB({kSps, kPps, {0x65, 1}}), ms(10100), ms(10100), true, tags));
    EXPECT_FALSE(packager.packAudio(std::vector<std::uint8_t>{2}, MediaTime{440000, 44100}, tags)); // before the base
    EXPECT_FALSE(packager.packAudio(std::vector<std::uint8_t>{2}, MediaTime{441010, 44100}, tags)); // same millisecond
    ASSERT_TRUE(packager.packAudio(std::vector<std::uint8_t>{3}, MediaTime{442024, 44100}, tags));
    ASSERT_TRUE(packager.packVideo(annexB({{0x41, 2}}), ms(10050), ms(10050), false, tags));
    ASSERT_EQ(tags.size(), 6u);
    EXPECT_EQ(tags[1].timestamp, 0u);   // first audio frame
    EXPECT_EQ(tags[3].timestamp, 100u); // video
    EXPECT_EQ(tags[4].timestamp, 23u);
    EXPECT_EQ(tags[5].timestamp, 101u); // video that went back follows the last one

    packager.reset();
    tags.clear();
    ASSERT_TRUE(packager.packVideo(annexB({kSps, kPps, {0x65, 1}}), ms(50000), ms(50000), true, tags));
    EXPECT_EQ(tags[0].timestamp, 0u) << "a new publish starts from zero with fresh headers";
    EXPECT_EQ(tags[0].payload[1], 0);
}
