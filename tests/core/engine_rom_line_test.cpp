// A port's line of boards through their ROM bootloader, with the chip's ID
// read before the erase, driven by the engine in this process: a port lost
// in the middle of a board's run or before the chip has answered, and a
// backup of the data EEPROM that cannot be kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "production/PortLine.h"
#include "production/Words.h"
#include "rombootloader/BootloaderFrames.h"
#include "sim/RomBootloaderDevice.h"
#include "support/EngineLine.h"
#include "support/FileSizeLimit.h"
#include "support/LineOfDevices.h"
#include "support/LoadRun.h"
#include "support/LogLines.h"
#include "support/PullableLine.h"
#include "support/RecordingLineOperator.h"
#include "support/ReplugLine.h"
#include "support/RomLayout.h"
#include "support/TempFolder.h"

namespace veltra::production {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rom::ChipIdReading;
using sim::RomBootloaderDevice;
using sim::RomOptions;
using testing::EngineLine;
using testing::kProgramBase;
using testing::kProgramOffset;
using testing::kRecord;
using testing::LineSetup;
using testing::RecordingLineOperator;
using testing::WaitAfter;
using testing::WithoutTimes;

using testing::kLinePatience;
constexpr std::uint32_t kChipIdAt = 0x48CD;
constexpr std::size_t kChipIdLength = 12;
const std::string kChipHex = LowerHex(sim::DefaultChipId());

// What the line sends a board before the first record of its program: the
// probe, Get, the ID's Read Memory, the erase and the four option bytes; and
// each record's Write Memory after.
constexpr std::size_t kBeforeRecords = 1 + 2 + (2 + 5 + 2) + (2 + 3) + 4 * (2 + 5 + 2);
constexpr std::size_t kRecordExchange = 2 + 5 + (1 + kRecord + 1);

LineOptions RomLine(std::chrono::seconds reconnect, std::size_t chipIdLength = kChipIdLength) {
    LineOptions options;
    options.operation = Operation::Rom;
    options.reconnect = reconnect;
    options.file = "image.bin";
    options.chipIdAddress = kChipIdAt;
    options.chipIdLength = chipIdLength;
    return options;
}

std::string ProgramOf(const std::string& image) { return image.substr(kProgramOffset); }

class RomLineLoss : public ::testing::Test {
protected:
    testing::TempFolder folder_{"veltra-engine-rom"};
    const fs::path& dir_ = folder_.Path();
    const std::string log_ = (dir_ / "boards.jsonl").string();
    RecordingLineOperator op_;
};

// The port goes after the board's ID was read and its memory erased, in the
// middle of its records: the board failed on the port and is not taken for
// one flashed whole, so the same chip put on again is flashed again.
TEST_F(RomLineLoss, BoardCutOffAfterItsIdWasReadIsFlashedWhenPutOnAgain) {
    // 24 program records at the line's pace, each programmed for a while:
    // the run lasts long enough to be cut off.
    const std::string image = testing::RomImage(kProgramOffset + 24 * kRecord, 5);
    auto devices = std::make_shared<testing::LineOfDevices>();
    auto board = std::make_shared<RomBootloaderDevice>(RomOptions{.programTime = 20ms});
    devices->Put(board);
    testing::ReplugLine adapter(dir_ / ("ttyUSB-" + dir_.filename().string()), devices,
                                sim::DeviceOptions{.paceLine = true, .baud = 19200});
    LineSetup setup(RomLine(30s), image, log_);
    EngineLine line(setup.Job(), adapter.Name(), op_);

    ASSERT_TRUE(adapter.Plugged()->WaitForReceived(kBeforeRecords + 4 * kRecordExchange, kLinePatience));
    adapter.Pull();
    ASSERT_TRUE(op_.WaitFor("wait: port gone, waiting up to 30 s for it to come back", 1, kLinePatience))
        << ::testing::PrintToString(op_.Events());
    ASSERT_EQ(op_.Ends().size(), 1u);
    const DeviceEnd cut = op_.Ends()[0];
    ASSERT_LT(cut.bytes, static_cast<std::int64_t>(ProgramOf(image).size())) << "the pull came after the run";
    EXPECT_EQ(board->GlobalErases(), 1);
    EXPECT_EQ(cut.verdict, Verdict::PortProblem);
    EXPECT_EQ(cut.chipId.answer, ChipIdReading::Answer::Read);
    EXPECT_EQ(cut.chipId.bytes, sim::DefaultChipId());

    // Back, with the cut-off board still on the line; then taken off, and
    // the same chip, reset into its bootloader, put on again.
    adapter.Plug();
    constexpr char kBack[] = "say: port back as ";
    ASSERT_TRUE(op_.WaitUntil([&](const auto& events) { return !WaitAfter(events, kBack).empty(); }, kLinePatience));
    ASSERT_EQ(WaitAfter(op_.Events(), kBack), "wait: Waiting for device 1 to be taken off the line");
    devices->Put(nullptr);
    ASSERT_TRUE(op_.WaitFor("wait: Waiting for the next device", 2, kLinePatience));
    auto again = std::make_shared<RomBootloaderDevice>();
    const int waits = op_.CountStarting("wait: ");
    devices->Put(again);
    // What the line waits for next: device 2 flashed, or the board it did not flash.
    ASSERT_TRUE(op_.WaitForStart("wait: ", waits + 1, kLinePatience));
    line.RequestStop();
    const PortLineResult result = line.Finish();

    EXPECT_TRUE(again->Memory(kProgramBase, ProgramOf(image).size()) == ProgramOf(image))
        << "the board put on again was not flashed";
    EXPECT_TRUE(again->GoReceived());
    EXPECT_EQ(WithoutTimes(op_.Events()),
              (std::vector<std::string>{
                  "wait: Waiting for the next device",
                  "box: The port " + adapter.Name() + " is gone (was the adapter unplugged?)",
                  "device: #1 -----Failed------ in S s, chip ID " + kChipHex,
                  "wait: port gone, waiting up to 30 s for it to come back",
                  "say: port back as " + adapter.Name() + " after S s",
                  "wait: Waiting for device 1 to be taken off the line",
                  "wait: Waiting for the next device",
                  "device: #2 -----Succefull------ in S s, chip ID " + kChipHex,
                  "wait: Waiting for device 2 to be taken off the line",
                  "stopped while waiting",
                  "ended: ended: 2 devices: 1 succeeded, 1 failed, 1 reconnect",
              }));
    EXPECT_EQ(result.tally.firstFailure, Verdict::PortProblem);
    EXPECT_EQ(result.tally.reconnects, 1);

    const auto records = testing::LogLines(log_);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].value("exit", -1), 4);
    EXPECT_EQ(records[0].value("result", ""), "-----Failed------");
    EXPECT_EQ(records[0].value("chip_id", ""), kChipHex);
    EXPECT_EQ(records[1].value("exit", -1), 0);
    EXPECT_EQ(records[1].value("chip_id", ""), kChipHex);
}

// A board whose bootloader got one 0x7F more than the line's probe: it holds
// the first byte of a command, so that the first Get is refused and a second
// one is sent.
class StrayProbeByte : public sim::Personality {
public:
    explicit StrayProbeByte(std::shared_ptr<RomBootloaderDevice> board) : board_(std::move(board)) {}
    sim::Reply OnBytes(const ByteString& bytes) override {
        if (first_ && bytes == ByteString(1, '\x7F')) {
            first_ = false;
            return board_->OnBytes(ByteString(2, '\x7F'));
        }
        return board_->OnBytes(bytes);
    }

private:
    std::shared_ptr<RomBootloaderDevice> board_;
    bool first_ = true;
};

// The port goes after the board answered the probe, before the chip answered
// what it is: no ID was read and none refused, so the board's line and record
// say nothing of one, and nothing was erased.
TEST_F(RomLineLoss, PortLostBeforeTheChipAnsweredLeavesItsIdUnasked) {
    const std::string image = testing::RomImage(kProgramOffset + 2 * kRecord, 5);
    struct Case {
        const char* what;
        bool strayProbeByte;
        std::size_t pullAt;  // bytes that reach the board before the adapter is pulled
    };
    const Case cases[] = {
        {"in the middle of the first Get", false, 1 + 1},
        {"between the Get tries", true, 1 + 2},
        {"at the ID's Read Memory", false, 1 + 2},
    };
    // Each case on its own: one that fails leaves the others to run.
    const auto check = [&](const Case& c) {
        fs::remove(log_);
        auto board = std::make_shared<RomBootloaderDevice>();
        std::shared_ptr<sim::Personality> device = board;
        if (c.strayProbeByte) device = std::make_shared<StrayProbeByte>(board);
        testing::PullableLine pullable(device, c.pullAt);
        RecordingLineOperator op;
        LineSetup setup(RomLine(0s), image, log_);
        const PortLineResult result = EngineLine(setup.Job(), pullable.Path(), op).Finish();

        ASSERT_TRUE(pullable.Pulled());
        if (c.strayProbeByte) {
            const std::vector<sim::RomFrame> frames = board->Log();
            ASSERT_FALSE(frames.empty());
            EXPECT_FALSE(frames[0].acknowledged) << "the first Get was not refused: there was no second";
        }
        EXPECT_EQ(board->GlobalErases(), 0);
        const std::vector<DeviceEnd> ends = op.Ends();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].verdict, Verdict::PortProblem);
        EXPECT_EQ(ends[0].chipId.answer, ChipIdReading::Answer::NotAsked);
        EXPECT_EQ(WithoutTimes(op.Events()),
                  (std::vector<std::string>{
                      "wait: Waiting for the next device",
                      "box: The port " + pullable.Path() + " is gone (was the adapter unplugged?)",
                      "device: #1 -----Failed------ in S s",
                      "ended: ended: 1 device: 0 succeeded, 1 failed",
                  }));
        EXPECT_EQ(result.tally.firstFailure, Verdict::PortProblem);

        const auto records = testing::LogLines(log_);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].value("exit", -1), 4);
        EXPECT_EQ(records[0].value("chip_id", "-"), "") << "every line of a line with chip IDs has one";
        EXPECT_FALSE(records[0].contains("reason")) << records[0].dump();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

// Every file of the folder, by name.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

ByteString ChipIdOfLength(std::size_t length) {
    ByteString id;
    for (std::size_t i = 0; i < length; ++i) AppendByte(id, static_cast<std::uint8_t>(i * 7 + 3));
    return id;
}

// The backup's file created, then its write or its naming failing: no
// temporary file stays behind, nothing is erased, and the line ends after the
// board, since every board after it would meet the same.
TEST_F(RomLineLoss, BackupFailingAfterItsFileWasCreatedErasesNothingAndEndsTheLine) {
    const std::string image = testing::RomImage(kProgramOffset + 2 * kRecord, 5);
    const fs::path backups = dir_ / "backups";
    const std::string calibration = RomBootloaderDevice::CalibrationPattern();
    struct Case {
        const char* what;
        std::size_t chipIdLength;
        rlim_t sizeLimit;  // 0 for none
        int error;
    };
    const Case cases[] = {
        // The record file's line stays below it.
        {"its write goes past the file size limit", kChipIdLength, 1000, EFBIG},
        // The temporary name is short; the backup's, with a chip ID this
        // long, is longer than a folder's entry may be.
        {"its name is too long for the folder", 120, 0, ENAMETOOLONG},
    };
    ASSERT_LT(cases[0].sizeLimit, calibration.size());
    // Each case on its own: one that fails leaves the others to run.
    const auto check = [&](const Case& c) {
        fs::remove(log_);
        fs::remove_all(backups);
        fs::create_directory(backups);
        const ByteString chipId = ChipIdOfLength(c.chipIdLength);
        auto board = std::make_shared<RomBootloaderDevice>(RomOptions{.chipId = chipId, .calibration = calibration});
        const auto line = testing::LineFor(board);
        LineOptions options = RomLine(0s, c.chipIdLength);
        options.keepEeprom = true;
        options.backupDir = backups.string();
        LineSetup setup(options, image, log_);
        RecordingLineOperator op;
        PortLineResult result;
        {
            const testing::FileSizeLimit limit(c.sizeLimit);
            result = EngineLine(setup.Job(), line->Path(), op).Finish();
        }

        EXPECT_EQ(NamesIn(backups), std::vector<std::string>{}) << "a temporary file was left";
        const std::vector<ByteString> frames = board->Frames();
        EXPECT_EQ(std::count(frames.begin(), frames.end(), rom::Command(rom::kEraseMemory)), 0);
        EXPECT_EQ(board->GlobalErases() + board->EepromErases(), 0);
        EXPECT_TRUE(board->Memory(RomBootloaderDevice::kCalibrationStart, calibration.size()) == calibration)
            << "the calibration was touched";

        const std::vector<DeviceEnd> ends = op.Ends();
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].verdict, Verdict::FileProblem);
        EXPECT_TRUE(ends[0].endsLine);
        EXPECT_EQ(ends[0].chipId.bytes, chipId);
        EXPECT_EQ(result.tally.firstFailure, Verdict::FileProblem);
        EXPECT_EQ(result.tally.devices, 1);

        const std::string name = "eeprom-" + LowerHex(chipId) + "-T.bin";
        const std::regex time("-20[0-9]{6}T[0-9]{6}Z\\.bin");
        std::vector<std::string> events = WithoutTimes(op.Events());
        for (std::string& event : events) event = std::regex_replace(event, time, "-T.bin");
        EXPECT_EQ(events, (std::vector<std::string>{
                              "wait: Waiting for the next device",
                              "complain: Cannot keep the EEPROM's backup " + name + " in " + backups.string() + ": " +
                                  std::strerror(c.error) + "; nothing was erased",
                              "device: #1 Not flashed in S s, chip ID " + LowerHex(chipId),
                              "ended: ended: 1 device: 0 succeeded, 1 failed",
                          }));

        const auto records = testing::LogLines(log_);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].value("exit", -1), 3);
        EXPECT_EQ(records[0].value("result", ""), "Not flashed");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

}  // namespace
}  // namespace veltra::production
