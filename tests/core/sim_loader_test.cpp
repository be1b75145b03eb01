/*
 * Drives a LoaderDevice byte by byte through OnBytes and checks each reply, which comes back as
 * timed pieces that Joined flattens into one string. A 0x7F wake-up is answered 0x79, and every
 * later block frame is counted, checked and answered with kAccepted or kRefused. Afterwards
 * Frames, Accepted and Firmware are read back to see what was kept. LoaderOptions choose the
 * attempt that wakes the device and the block it misbehaves on, so each test builds its own device
 * and walks it from the wake-up forward.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Crc8.h"
#include "sim/LoaderDevice.h"
#include "support/SimTests.h"

namespace veltra::sim {
namespace {

using namespace std::chrono_literals;

// Builds 64 payload bytes where byte i is seed + 7·i, wrapping mod 256, so each seed gives
// distinguishable data. Seed 2 starts 02 09 10 17.
ByteString Data(std::uint8_t seed) {
    ByteString data;
    for (int i = 0; i < 64; ++i) AppendByte(data, static_cast<std::uint8_t>(seed + i * 7));
    return data;
}

// Produces marker, 0x70, the 64 data bytes, then the one byte Control_summ appends: 67 bytes in
// all. That is why the tests index byte 66 as the last and cut at 66 to re-sum.
ByteString Frame(std::uint8_t marker, const ByteString& data) {
    ByteString frame;
    AppendByte(frame, marker);
    AppendByte(frame, 0x70);
    return Control_summ(frame + data);
}

using testing::Joined;

const ByteString kAccepted("\x55\x70\x41\x0D", 4);
const ByteString kRefused("\x55\x70\x1F\x0D", 4);

TEST(LoaderDevice, ChecksEveryFrameAndReassemblesTheAcceptedOnes) {
    ByteString badCrc = Frame(0xA5, Data(2));
    // Flips the lowest bit of the check byte only, so marker, command and data stay valid and only
    // the sum is wrong.
    badCrc.back() = static_cast<char>(ByteAt(badCrc, 66) ^ 0x01);
    ByteString badCommand = Frame(0xA5, Data(3));
    badCommand[1] = 0x71;
    // Strips the old check byte (bytes 0..65 kept) and sums again, so this frame is refused for
    // byte 1 alone and not for its sum.
    badCommand = Control_summ(badCommand.substr(0, 66));  // right CRC, wrong byte 1

    struct Case { const char* what; ByteString frame; bool accepted; };
    const std::vector<Case> cases = {
        {"more follows", Frame(0xA5, Data(1)), true},
        {"wrong CRC", badCrc, false},
        {"wrong byte 1", badCommand, false},
        {"unknown marker", Frame(0x5A, Data(4)), false},
        {"closing", Frame(0xD2, Data(5)), true},
    };

    // One device sees all five cases in order, so each case's answer also shows the earlier
    // refusals left it ready for the next frame.
    LoaderDevice loader;
    ASSERT_EQ(Joined(loader.OnBytes("\x7F")), "\x79");
    for (const Case& c : cases) {
        EXPECT_EQ(Joined(loader.OnBytes(c.frame)), c.accepted ? kAccepted : kRefused) << c.what;
    }
    // Accepted holds one flag per frame in arrival order, refused ones included.
    EXPECT_EQ(loader.Accepted(), (std::vector<bool>{true, false, false, false, true}));
    EXPECT_EQ(loader.Frames().size(), cases.size());
    // Frames keeps refused frames as they arrived, bad check byte and all.
    EXPECT_EQ(loader.Frames()[1], badCrc);
    // Firmware joins only the data of accepted frames, without marker, command or check byte: 64 +
    // 64 = 128 bytes here.
    EXPECT_EQ(loader.Firmware(), Data(1) + Data(5));
}

TEST(LoaderDevice, FramesAreAssembledByCountAcrossArrivals) {
    LoaderDevice loader;
    // Two 67-byte frames, 134 bytes. The pieces cut it at 30 and 80: the second piece completes
    // frame one at byte 67 and is answered once, and the last 54 bytes complete frame two.
    const ByteString frames = Frame(0xA5, Data(10)) + Frame(0xD2, Data(20));
    // The wake-up and the first 30 bytes together, then the rest in two uneven pieces.
    ByteString first(1, '\x7F');
    first += frames.substr(0, 30);
    EXPECT_EQ(Joined(loader.OnBytes(first)), "\x79");
    EXPECT_EQ(Joined(loader.OnBytes(frames.substr(30, 50))), kAccepted);
    EXPECT_EQ(Joined(loader.OnBytes(frames.substr(80))), kAccepted);
    EXPECT_EQ(loader.Firmware(), Data(10) + Data(20));
}

TEST(LoaderDevice, WakesOnTheChosenAttemptOnly) {
    // With handshakeAttempt 3, wake-ups one and two get earlyReply and only the third gets
    // handshakeReply.
    LoaderDevice loader(LoaderOptions{.handshakeAttempt = 3, .earlyReply = ByteString("\x00\x79", 2),
                                      .handshakeReply = ByteString("\x79\x00", 2)});
    // Asleep, it ignores noise, and answers a whole block frame (the test
    // block comes without a wake-up) without waking.
    EXPECT_TRUE(loader.OnBytes(ByteString("\x00\x55\x41", 3)).empty());
    // Asleep or not, a complete frame is checked and answered. It counts as a frame but not as a
    // handshake attempt.
    EXPECT_EQ(Joined(loader.OnBytes(Frame(0xA5, Data(0)))), kAccepted);
    EXPECT_EQ(loader.HandshakeAttempts(), 0);
    EXPECT_EQ(Joined(loader.OnBytes("\x7F")), ByteString("\x00\x79", 2));
    EXPECT_EQ(Joined(loader.OnBytes("\x7F")), ByteString("\x00\x79", 2));
    EXPECT_EQ(Joined(loader.OnBytes("\x7F")), ByteString("\x79\x00", 2));
    EXPECT_EQ(loader.HandshakeAttempts(), 3);
    // Wake-ups are not recorded in Frames; only the block frame sent while asleep is.
    EXPECT_EQ(loader.Frames().size(), 1u);

    // Awake, a wake-up where a frame would begin is a new download: answered again.
    EXPECT_EQ(Joined(loader.OnBytes(Frame(0xA5, Data(1)))), kAccepted);
    // Once awake, a wake-up gets handshakeReply directly and leaves the attempt count at 3.
    EXPECT_EQ(Joined(loader.OnBytes("\x7F")), ByteString("\x79\x00", 2));
    EXPECT_EQ(loader.HandshakeAttempts(), 3);
    EXPECT_EQ(loader.Frames().size(), 2u);
}

TEST(LoaderDevice, MisbehavesOnTheChosenBlock) {
    struct Case {
        const char* what;
        LoaderOptions options;
        // Each expected piece carries its bytes and the pause before it. An empty reply means
        // nothing is sent at all.
        Reply block2;  // what block 2 gets
        std::vector<bool> accepted;
    };
    const std::vector<Case> cases = {
        {"refuse", {.refuseBlock = 2}, {{kRefused, 0ms}}, {true, false, true}},
        {"split", {.splitBlock = 2, .splitPause = 30ms},
         {{kAccepted.substr(0, 2), 0ms}, {kAccepted.substr(2), 30ms}}, {true, true, true}},
        {"garbage", {.garbageBlock = 2}, {{ByteString("\x55\x70\x3F\x0D", 4), 0ms}}, {true, false, true}},
        {"silent", {.silentFromBlock = 2}, {}, {true, false, false}},
    };
    for (const Case& c : cases) {
        // A fresh device per case, so one case's misbehaviour cannot leak into the next.
        LoaderDevice loader(c.options);
        loader.OnBytes("\x7F");
        EXPECT_EQ(Joined(loader.OnBytes(Frame(0xA5, Data(1)))), kAccepted) << c.what;

        const Reply reply = loader.OnBytes(Frame(0xA5, Data(2)));
        ASSERT_EQ(reply.size(), c.block2.size()) << c.what;
        for (std::size_t i = 0; i < reply.size(); ++i) {
            EXPECT_EQ(reply[i].bytes, c.block2[i].bytes) << c.what << " piece " << i;
            EXPECT_EQ(reply[i].pauseBefore, c.block2[i].pauseBefore) << c.what << " piece " << i;
        }
        // Only the silent case keeps silent past block 2, so the closing frame expects no bytes
        // there and kAccepted otherwise.
        const bool silentStays = c.options.silentFromBlock != 0;
        EXPECT_EQ(Joined(loader.OnBytes(Frame(0xD2, Data(3)))), silentStays ? "" : kAccepted) << c.what;
        EXPECT_EQ(loader.Accepted(), c.accepted) << c.what;
    }
}

}  // namespace
}  // namespace veltra::sim
