/*
 * Checks the AMF0 codec from both directions: values are encoded and decoded back, encoded bytes
 * are compared with a layout written out by hand, and broken byte sequences go straight to the
 * decoder. amfDecodeAll returns a variant that holds either the decoded values or an
 * AmfDecodeError, so the decoding tests first look at which one they got. Property lookup is
 * tested on a value built in memory, without any bytes.
 */
#include "core/streaming/rtmp/Amf0.h"

#include <gtest/gtest.h>

using namespace kestrel::rtmp;

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

} // namespace

TEST(Amf0, EveryTypeRoundTrips)
{
    const std::vector<AmfValue> values = {
        AmfValue(3.5),
        AmfValue(-0.0),
        AmfValue(true),
        AmfValue(false),
        AmfValue("connect"),
        AmfValue(std::string(70000, 'x')), // long string
        AmfValue(AmfNull{}),
        AmfValue(AmfUndefined{}),
        AmfValue(AmfObject{{{"level", "status"}, {"code", "NetConnection.Connect.Success"}, {"n", 1}}}),
        AmfValue(AmfEcmaArray{{{"width", 1080}, {"stereo", false}, {"nested", AmfObject{{{"a", AmfNull{}}}}}}}),
        AmfValue(AmfStrictArray{{1, "two", AmfStrictArray{{}}}}),
        AmfValue(AmfDate{1.7e12, -60}),
    };
    const auto encoded = amfEncodeAll(values);
    auto decoded = amfDecodeAll(encoded);
    // An ASSERT, because std::get on the next line would throw if the variant held the error.
    ASSERT_TRUE(std::holds_alternative<std::vector<AmfValue>>(decoded));
    EXPECT_EQ(std::get<std::vector<AmfValue>>(decoded), values);
}

TEST(Amf0, WireFormatOfKnownValues)
{
    std::vector<std::uint8_t> out;
    amfEncode(out, AmfValue("_result"));
    amfEncode(out, AmfValue(1.0));
    amfEncode(out, AmfValue(AmfObject{{{"a", true}}}));
    // Strings carry marker 0x02 and a 16-bit big-endian length, here 7. The object's key "a" has a
    // length but no marker, and an empty key (0, 0) followed by 0x09 closes the object.
    EXPECT_EQ(out, bytes({0x02, 0, 7, '_', 'r', 'e', 's', 'u', 'l', 't', //
                          0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,               //
                          0x03, 0, 1, 'a', 0x01, 0x01, 0, 0, 0x09}));
    std::vector<std::uint8_t> longForm;
    // 65536 is one more than a 16-bit length can hold, so the encoder must switch to marker 0x0C
    // with a four-byte length.
    amfEncode(longForm, AmfValue(std::string(65536, 'y')));
    EXPECT_EQ(longForm[0], 0x0C);
    EXPECT_EQ(longForm.size(), 1u + 4u + 65536u);
}

TEST(Amf0, MalformedInputIsAnErrorNotACrash)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    std::vector<std::uint8_t> deep;
    // Each round opens a strict array of count 1 whose single element is the array of the next
    // round, 200 levels in all.
    for (int i = 0; i < 200; ++i)
        deep.push_back(0x0A), deep.insert(deep.end(), {0, 0, 0, 1});
    // The truncated date has nine bytes after its marker where eight for the time and two for the
    // zone are needed. The lying array announces 4294967295 elements and supplies one null.
    const Case cases[] = {
        {"empty number", bytes({0x00, 1, 2})},
        {"string past the end", bytes({0x02, 0, 10, 'a'})},
        {"long string past the end", bytes({0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
        {"object without end", bytes({0x03, 0, 1, 'a', 0x05})},
        {"object end in the wrong place", bytes({0x09})},
        {"strict array count lies", bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05})},
        {"movie clip", bytes({0x04})},
        {"reference", bytes({0x07, 0, 1})},
        {"typed object", bytes({0x10, 0, 1, 'T'})},
        {"AMF3 switch", bytes({0x11, 0x01})},
        {"unknown marker", bytes({0x42})},
        {"truncated date", bytes({0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"nesting too deep", deep},
    };
    for (const auto& c : cases) {
        auto decoded = amfDecodeAll(c.data);
        EXPECT_TRUE(std::holds_alternative<AmfDecodeError>(decoded)) << c.name;
    }
}

TEST(Amf0, LookupAndDescription)
{
    const AmfValue info(AmfObject{{{"level", "error"}, {"code", "NetStream.Publish.BadName"}, {"n", 2}}});
    EXPECT_EQ(info.stringProperty("code"), "NetStream.Publish.BadName");
    // The property exists but holds a number, which gives no string, just like a missing key.
    EXPECT_FALSE(info.stringProperty("n"));
    EXPECT_FALSE(info.stringProperty("missing"));
    EXPECT_EQ(info.describe(), "{level:'error', code:'NetStream.Publish.BadName', n:2}");
}
