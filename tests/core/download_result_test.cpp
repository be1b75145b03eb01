// What a download hands back to its caller: the verdict and the bytes its
// closing status line tells, for a device that takes every block, refuses
// one, never wakes or is pulled off the line; and what the test block's reply
// came to. The core's run in this process against the simulated loader over
// a real pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "loader/Download.h"
#include "serial/SerialPort.h"
#include "sim/LoaderDevice.h"
#include "support/PullableLine.h"
#include "support/RecordingOperator.h"
#include "support/SimLink.h"
#include "support/TempFolder.h"

namespace veltra {
namespace {

using testing::BytesBeforeFrame;
using testing::PullableLine;
using testing::RecordingOperator;
using testing::TempFolder;

constexpr std::size_t kNeverPulled = std::numeric_limits<std::size_t>::max();
constexpr std::int64_t kFileSize = 1000;  // sixteen blocks, the last one short

TEST(DownloadResult, VerdictAndBytesAreWhatTheClosingStatusLineTells) {
    const TempFolder folder("veltra-download-result");
    const std::string file = (folder.Path() / "device.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        for (std::int64_t i = 0; i < kFileSize; ++i) out.put(static_cast<char>(i * 7 + 3));
    }
    const std::string dir = folder.Path().string() + "/";
    const FirmwareChoice chosen{file, dir, kFileSize};
    struct Case {
        const char* what;
        sim::LoaderOptions device;
        std::size_t pullAtByte;
        FirmwareChoice choice;
        DownloadVerdict verdict;
        std::int64_t bytes;
        std::string status;
    };
    const Case cases[] = {
        // The closing block counts whole, as it went out.
        {"every block taken", {}, kNeverPulled, chosen, DownloadVerdict::Successful, 1024, "Successful - 1024 Bytes"},
        {"the third block refused", {.refuseBlock = 3}, kNeverPulled, chosen, DownloadVerdict::Failed, 128,
         "Failed - 128 Bytes"},
        {"nobody answers the wake-up", {.handshakeAttempt = 1000}, kNeverPulled, chosen,
         DownloadVerdict::NoConnection, 0, "No connection"},
        {"the port lost in the fifth block", {}, BytesBeforeFrame(5), chosen, DownloadVerdict::Failed, 256,
         "Failed - 256 Bytes"},
        {"the port lost during the wake-up", {}, 0, chosen, DownloadVerdict::Failed, 0, "Failed - 0 Bytes"},
        {"no file chosen", {}, kNeverPulled, FirmwareChoice{}, DownloadVerdict::NoFile, 0, "Please choose File"},
        {"the file is missing", {}, kNeverPulled, FirmwareChoice{dir + "missing.bin", dir, kFileSize},
         DownloadVerdict::FileError, 0, "File error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto loader = std::make_shared<sim::LoaderDevice>(c.device);
        PullableLine line(loader, c.pullAtByte);
        RecordingOperator op;
        SerialPort port(op);
        port.SetDeviceNameMap([path = line.Path()](const std::string&) { return path; });
        ASSERT_TRUE(port.OpenPort("ttyUSB0", kDeviceLineSettings));
        ByteString wrs;

        const DownloadResult result = RunDownload(port, op, wrs, c.choice, std::chrono::milliseconds(300));

        EXPECT_EQ(result.verdict, c.verdict) << op.LastStatus();
        EXPECT_EQ(result.bytes, c.bytes);
        EXPECT_EQ(StatusText(result), c.status);
        EXPECT_EQ(op.LastStatus(), c.status);
        EXPECT_EQ(line.Pulled(), c.pullAtByte != kNeverPulled);
    }
}

TEST(DownloadResult, TestBlockIsAcceptedOnlyWhenItsReplySaysSo) {
    struct Case {
        const char* what;
        sim::LoaderOptions device;
        bool accepted;
        std::string replyBox;  // the status in decimal, in its hexadecimal form
    };
    const Case cases[] = {
        {"taken", {}, true, "36 35 ,"},
        {"refused", {.refuseBlock = 1}, false, "32 35 35 ,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::SimLink link(std::make_shared<sim::LoaderDevice>(c.device), testing::kQuickReads);
        const TestBlockResult result = SendTestBlock(link.port, link.op, link.wrs);
        EXPECT_EQ(result.Accepted(), c.accepted);
        EXPECT_EQ(link.op.LastReply(), c.replyBox);
    }
}

}  // namespace
}  // namespace veltra
