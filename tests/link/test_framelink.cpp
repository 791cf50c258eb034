#include "link/FrameLink.h"
#include "support/FakeLine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct FrameCase {
    const char* name;
    const char* command;
    std::uint8_t busIndex;
    const char* frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameOnTheLine : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameOnTheLine, IsFramedWithBusIndexAndXor) {
    const auto& c = GetParam();
    FakeLine line;
    line.push(Bytes("06"));
    EXPECT_TRUE(SendFrame(line, c.busIndex, Bytes(c.command), {}));
    ASSERT_EQ(line.writes.size(), 1u);
    EXPECT_EQ(BytesToHex(line.writes[0]), std::string(c.frame) + " ");
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FrameOnTheLine,
    ::testing::Values(FrameCase{"ReadConfAtBus1", "01 04 03 00 00 00 00 00 08 00 00 00", 1,
                                "55 01 04 03 00 00 00 00 00 08 00 00 00 5B"},
                      FrameCase{"BufferPointersAtBus3", "01 05 01 00 00 00 00 00 00 00 00 00", 3,
                                "55 03 05 01 00 00 00 00 00 00 00 00 00 52"},
                      FrameCase{"AddressBroadcast", "FF 00 00 00 12 34 01 00 00 00 00 00", 0xFF,
                                "55 FF 00 00 00 12 34 01 00 00 00 00 00 8D"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryCommands, AssignAddressCarriesSerialAndBusIndex) {
    EXPECT_EQ(BytesToHex(AssignAddressCommand(0xABCD, 32)), "FF 00 00 00 AB CD 20 00 00 00 00 00 ");
    EXPECT_EQ(BytesToHex(ReadSerialCommand()), "01 04 01 00 00 00 00 00 08 08 00 00 ");
}

TEST(HexText, ConvertsBothWays) {
    EXPECT_EQ(HexToBytes("01 04 03 00 00 00 00 00 08 00 00 00 "),
              ByteString("\x01\x04\x03\x00\x00\x00\x00\x00\x08\x00\x00\x00", 12));
    EXPECT_EQ(HexToBytes("01  02 "), ByteString("\x01\x02", 2)); // empty token adds nothing
    EXPECT_EQ(HexToBytes(" 7f "), ByteString("\x7f", 1));
    EXPECT_EQ(HexToBytes("123 "), ByteString("\x23", 1));
    EXPECT_EQ(HexToBytes(""), ByteString());
    // Outside the contract: the parser still ends and stays inside the text.
    EXPECT_EQ(HexToBytes("01 02"), ByteString("\x01\x02", 2));
    EXPECT_EQ(HexToBytes("01 zz 03 "), ByteString("\x01\x03", 2));
    EXPECT_EQ(BytesToHex(ByteString("\x55\x0A", 2)), "55 0A ");
    EXPECT_EQ(BytesToHex(ByteString()), "");
}

TEST(Acknowledge, SkipsOtherBytesAndAcceptsTheTenthAttempt) {
    FakeLine line;
    line.push(Bytes("01 02"));
    line.pushSilence(7);
    line.push(Bytes("06 AA"));
    EXPECT_TRUE(SendFrame(line, 1, ReadSerialCommand(), {}));
    EXPECT_EQ(line.reads, 10);
    EXPECT_EQ(line.script.size(), 1u); // nothing is read after the acknowledge
}

TEST(Acknowledge, ANeededEleventhAttemptIsNeverMade) {
    FakeLine line;
    line.pushSilence(10);
    line.push(Bytes("06"));
    std::vector<std::string> diag;
    EXPECT_FALSE(
        SendFrame(line, 1, ReadSerialCommand(), [&](const std::string& s) { diag.push_back(s); }));
    EXPECT_EQ(line.reads, 10);
    ASSERT_EQ(diag.size(), 1u);
    EXPECT_EQ(diag[0], "Err:55 01 04 01 00 00 00 00 00 08 08 00 00 51 ");
}

TEST(Transact, SilentLineGivesEmptyReply) {
    FakeLine line;
    ByteString io = ReadSerialCommand();
    EXPECT_FALSE(Transact(line, 1, io, {}));
    EXPECT_TRUE(io.empty());
    EXPECT_EQ(line.reads, 10);
}

TEST(Transact, GoodReplyReplacesTheCommand) {
    FakeLine line;
    const ByteString reply = Reply(Bytes("55 01 04 01 00 00 AB"));
    line.push(Bytes("06"));
    line.pushSilence(2); // two empty attempts before the first byte are tolerated
    line.push(reply);
    ByteString io = ReadSerialCommand();
    EXPECT_TRUE(Transact(line, 1, io, {}));
    EXPECT_EQ(io, reply);
}

TEST(Transact, BadRepliesAreHandedBackAsTheyCame) {
    const ByteString good = Reply(Bytes("55 01 04 01 00 12 34"));
    struct Case {
        const char* name;
        ByteString arriving;
        ByteString handedBack;
        std::size_t leftInInput;
    } cases[] = {
        {"thirteen bytes then silence", good.substr(0, 13), good.substr(0, 13), 0},
        {"wrong checksum", Reply(Bytes("55 01 04 01 00 12 34"), false),
         Reply(Bytes("55 01 04 01 00 12 34"), false), 0},
        {"three empty attempts before any byte", ByteString(), ByteString(), 0},
    };
    for (const auto& c : cases) {
        FakeLine line;
        line.push(Bytes("06"));
        line.push(c.arriving);
        std::vector<std::string> diag;
        ByteString io = ReadSerialCommand();
        EXPECT_FALSE(Transact(line, 1, io, [&](const std::string& s) { diag.push_back(s); }))
            << c.name;
        EXPECT_EQ(io, c.handedBack) << c.name;
        ASSERT_EQ(diag.size(), 1u) << c.name;
        EXPECT_EQ(diag[0], "Rcv Err:" + BytesToHex(c.handedBack)) << c.name;
    }
}

// A controller's reply binds only in its length and checksum: its first bytes are not checked
// against the frame sent. An event reply with another group (04 01 here) is still taken and
// logged as another log function, so a check of the echoed command would lose it.
TEST(Transact, JudgesAReplyByItsLengthAndChecksumOnly) {
    const struct {
        const char* name;
        const char* command;
        const char* reply;
    } cases[] = {
        {"another start byte", "01 04 01 00 00 00 00 00 08 08 00 00",
         "00 01 04 01 00 12 34 00 00 00 00 00 00 22"},
        {"another bus index", "01 04 01 00 00 00 00 00 08 08 00 00",
         "55 02 04 01 00 12 34 00 00 00 00 00 00 74"},
        {"an event reply of another group", "01 05 02 00 00 00 00 05 00 00 00 00",
         "55 01 04 01 00 6E 29 1A 35 0C 30 39 50 6C"},
    };
    for (const auto& c : cases) {
        FakeLine line;
        line.push(Bytes("06"));
        line.push(Bytes(c.reply));
        ByteString io = Bytes(c.command);
        EXPECT_TRUE(Transact(line, 1, io, {})) << c.name;
        EXPECT_EQ(io, Bytes(c.reply)) << c.name;
    }
}

TEST(Transact, TakesAtMostFourteenBytes) {
    FakeLine line;
    const ByteString reply = Reply(Bytes("55 01 04 01 00 12 34"));
    line.push(Bytes("06"));
    line.push(reply + Bytes("AA BB"));
    ByteString io = ReadSerialCommand();
    EXPECT_TRUE(Transact(line, 1, io, {}));
    EXPECT_EQ(io, reply);
    EXPECT_EQ(line.script.size(), 2u);
}

TEST(Transact, TwoEmptyAttemptsEndTheReplyOnceBytesCame) {
    FakeLine line;
    const ByteString reply = Reply(Bytes("55 01 04 01 00 12 34"));
    line.push(Bytes("06"));
    line.push(reply.substr(0, 5));
    line.pushSilence(2);
    line.push(reply.substr(5));
    ByteString io = ReadSerialCommand();
    EXPECT_FALSE(Transact(line, 1, io, {}));
    EXPECT_EQ(io, reply.substr(0, 5));
}

TEST(ClosedPort, EveryExchangeFailsAtOnce) {
    FakeLine line;
    line.open = false;
    line.push(Bytes("06"));
    ByteString io = ReadSerialCommand();
    EXPECT_FALSE(SendFrame(line, 1, io, {}));
    EXPECT_FALSE(Transact(line, 1, io, {}));
    EXPECT_TRUE(io.empty());
    EXPECT_EQ(line.reads, 0);
    EXPECT_TRUE(line.writes.empty());
}

} // namespace
