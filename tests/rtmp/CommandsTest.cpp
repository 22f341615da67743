/*
 * Exercises the pieces of an RTMP session that come before and around media: the client's
 * handshake bytes, the conversion of commands to messages and back, and the matching of answers to
 * requests by transaction id. Commands arrive at a waiting callback either as the peer's answer or
 * as a local RtmpError.
 */
#include "core/streaming/rtmp/Commands.h"
#include "core/streaming/rtmp/Handshake.h"

#include <gtest/gtest.h>

using namespace kestrel::rtmp;

TEST(Commands, StatusAndTransactionIdSurviveTheWire)
{
    // The first object describes the server and the second carries the outcome; status() has to
    // find the second one. RtmpStatus lists code before level, unlike the object here.
    const RtmpCommand sent{"_result", 4, {AmfObject{{{"fmsVer", "FMS/3,0,1,123"}}},
                                          AmfObject{{{"level", "status"},
                                                     {"code", "NetConnection.Connect.Success"},
                                                     {"description", "Connection succeeded."}}}}};
    auto message = encodeCommand(sent, 0);
    std::string error;
    auto received = decodeCommand(message, error);
    ASSERT_TRUE(received) << error;
    EXPECT_EQ(received->name, "_result");
    EXPECT_EQ(received->transactionId, 4);
    EXPECT_EQ(received->status(),
              (RtmpStatus{"NetConnection.Connect.Success", "status", "Connection succeeded."}));

    // The same body as an AMF3 command message (a zero byte in front).
    message.type = MessageType::commandAmf3;
    message.payload.insert(message.payload.begin(), 0);
    EXPECT_TRUE(decodeCommand(message, error)) << error;

    struct Case {
        const char* name;
        RtmpMessage message;
        bool wantError;
    };
    // An empty result has two meanings: with no error text the message simply isn't a command,
    // with text it is a broken one. The string is shared by the cases, and the one that wants it
    // empty runs first, before a failing case has filled it. "No name" starts with the number 0
    // where the name string belongs.
    const Case cases[] = {
        {"data message is not a command", RtmpMessage{3, 0, MessageType::dataAmf0, 0, {0x05}}, false},
        {"no name", RtmpMessage{3, 0, MessageType::commandAmf0, 0, {0x00, 0, 0, 0, 0, 0, 0, 0, 0}}, true},
        {"undecodable", RtmpMessage{3, 0, MessageType::commandAmf0, 0, {0x02, 0, 9, 'a'}}, true},
        {"real AMF3 body", RtmpMessage{3, 0, MessageType::commandAmf3, 0, {0x11, 0x06}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decodeCommand(c.message, error)) << c.name;
        EXPECT_EQ(!error.empty(), c.wantError) << c.name;
    }
}

TEST(Commands, TransactionsMatchAnswersById)
{
    Transactions transactions;
    // Allocating an id registers nothing; a callback exists only after expect(), so id 1 has none.
    EXPECT_EQ(transactions.allocate(), 1);
    const double second = transactions.allocate();
    std::vector<std::string> answered;
    transactions.expect(second, [&](RtmpResult<RtmpCommand> result) {
        answered.push_back(errorOf(result) ? "error:" + errorOf(result)->message : std::get<RtmpCommand>(result).name);
    });
    const double third = transactions.allocate();
    transactions.expect(third, [&](RtmpResult<RtmpCommand> result) {
        answered.push_back(errorOf(result) ? "error:" + errorOf(result)->message : std::get<RtmpCommand>(result).name);
    });
    EXPECT_FALSE(transactions.resolve(RtmpCommand{"_result", 99, {}})) << "unknown ids are ignored";
    // A peer's "_error" is still a command, so the callback gets it as RtmpCommand and records it
    // without the "error:" prefix, which marks local failures.
    EXPECT_TRUE(transactions.resolve(RtmpCommand{"_error", third, {}}));
    EXPECT_FALSE(transactions.resolve(RtmpCommand{"_result", third, {}})) << "answered once";
    transactions.failAll(RtmpError{RtmpErrorKind::serverClosed, "closed"});
    // The third request was answered first and its entry is gone by then, so failAll reaches only
    // the second.
    EXPECT_EQ(answered, (std::vector<std::string>{"_error", "error:closed"}));
    EXPECT_EQ(transactions.waiting(), 0u);
}

TEST(Handshake, EchoesS1AndChecksTheVersion)
{
    Handshake handshake;
    const auto hello = handshake.clientHello();
    // One version byte plus the 1536 bytes of C1, whose four time bytes come before the zero field
    // checked below.
    ASSERT_EQ(hello.size(), 1537u);
    EXPECT_EQ(hello[0], 3);
    EXPECT_EQ((std::vector<std::uint8_t>(hello.begin() + 5, hello.begin() + 9)), (std::vector<std::uint8_t>(4, 0)))
        << "zero version field: the plain handshake";
    std::vector<std::uint8_t> s0s1(1537, 0x5A);
    s0s1[0] = 3;
    std::string error;
    const auto c2 = handshake.answer(s0s1, error);
    // The answer is S1 without the leading version byte, hence 1536 bytes and not 1537.
    EXPECT_EQ(c2, std::vector<std::uint8_t>(1536, 0x5A));
    s0s1[0] = 6; // encrypted RTMP
    EXPECT_TRUE(handshake.answer(s0s1, error).empty());
    EXPECT_FALSE(error.empty());
    // The first byte is a valid version 3 here, so it is the length of 100 that gets refused. An
    // empty vector means failure.
    EXPECT_TRUE(handshake.answer(std::vector<std::uint8_t>(100, 3), error).empty());
}
