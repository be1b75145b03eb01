// A port's line of downloads, driven by the engine in this process, when the
// port goes while the device just flashed waits to be taken off the line: a
// port that does not come back ends the line with the port problem, one that
// comes back finds the device still there and waits it off again; the
// device's own record stays the success it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "production/PortLine.h"
#include "sim/LoaderDevice.h"
#include "support/EngineLine.h"
#include "support/LineOfDevices.h"
#include "support/LoadRun.h"
#include "support/LogLines.h"
#include "support/RecordingLineOperator.h"
#include "support/ReplugLine.h"
#include "support/TempFolder.h"

namespace veltra::production {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EngineLine;
using testing::LineSetup;
using testing::Padded;
using testing::RecordingLineOperator;
using testing::WaitAfter;
using testing::ReplugLine;
using testing::WithoutTimes;

using testing::kLinePatience;
constexpr char kTakenOff1[] = "wait: Waiting for device 1 to be taken off the line";
constexpr char kBack[] = "say: port back as ";

class DownloadLineLoss : public ::testing::Test {
protected:
    DownloadLineLoss() {
        // 200 bytes: four blocks.
        for (int i = 0; i < 200; ++i) firmware_ += static_cast<char>((i * 11 + 5) % 251);
        devices_->Put(first_);
    }

    LineOptions Options(std::chrono::seconds reconnect) const {
        LineOptions options;
        options.reconnect = reconnect;
        options.file = "device.bin";
        return options;
    }

    // The device flashed whole, exactly once.
    void ExpectFlashedOnce(const sim::LoaderDevice& device) const {
        EXPECT_EQ(device.Firmware(), Padded(firmware_));
        EXPECT_EQ(device.Frames().size(), Padded(firmware_).size() / sim::LoaderDevice::kDataSize);
    }

    testing::TempFolder folder_{"veltra-engine-line"};
    const fs::path& dir_ = folder_.Path();
    const std::string log_ = (dir_ / "devices.jsonl").string();
    std::string firmware_;
    std::shared_ptr<testing::LineOfDevices> devices_ = std::make_shared<testing::LineOfDevices>();
    std::shared_ptr<sim::LoaderDevice> first_ = std::make_shared<sim::LoaderDevice>();
    // The lock file of a name outside /dev is named after its last part: a
    // name of this test's own.
    ReplugLine adapter_{dir_ / ("ttyUSB-" + dir_.filename().string()), devices_};
    RecordingLineOperator op_;
};

TEST_F(DownloadLineLoss, PortThatDoesNotComeBackEndsTheLineButLeavesTheDeviceASuccess) {
    LineSetup setup(Options(0s), firmware_, log_);
    EngineLine line(setup.Job(), adapter_.Name(), op_);
    ASSERT_TRUE(op_.WaitFor(kTakenOff1, 1, kLinePatience));
    adapter_.Pull();
    const PortLineResult result = line.Finish();

    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.tally.devices, 1);
    EXPECT_EQ(result.tally.succeeded, 1);
    EXPECT_EQ(result.tally.failed, 0);
    EXPECT_EQ(result.tally.reconnects, 0);
    EXPECT_EQ(result.tally.firstFailure, Verdict::PortProblem) << "the line ended on a port that has gone";
    ExpectFlashedOnce(*first_);
    EXPECT_EQ(WithoutTimes(op_.Events()),
              (std::vector<std::string>{"wait: Waiting for the next device",
                                        "device: #1 Successful - 256 Bytes in S s", kTakenOff1,
                                        "box: The port " + adapter_.Name() + " is gone (was the adapter unplugged?)",
                                        "ended: ended: 1 device: 1 succeeded, 0 failed"}));

    const auto records = testing::LogLines(log_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].value("exit", -1), 0);
    EXPECT_EQ(records[0].value("result", ""), "Successful - 256 Bytes");
}

TEST_F(DownloadLineLoss, DeviceStillOnThePortThatCameBackIsWaitedOffNotFlashedAgain) {
    LineSetup setup(Options(30s), firmware_, log_);
    EngineLine line(setup.Job(), adapter_.Name(), op_);
    ASSERT_TRUE(op_.WaitFor(kTakenOff1, 1, kLinePatience));
    adapter_.Pull();
    ASSERT_TRUE(op_.WaitFor("wait: port gone, waiting up to 30 s for it to come back", 1, kLinePatience));
    adapter_.Plug();

    // Back, the line waits for the device still there to be taken off; three
    // rounds of probes on the new adapter, every one answered, keep it
    // waiting, and the device takes none of them for a download.
    ASSERT_TRUE(op_.WaitUntil([](const auto& events) { return !WaitAfter(events, kBack).empty(); }, kLinePatience));
    ASSERT_EQ(WaitAfter(op_.Events(), kBack), kTakenOff1);
    ASSERT_TRUE(adapter_.Plugged()->WaitForReceived(3 * sim::LoaderDevice::kFrameSize, kLinePatience));
    EXPECT_EQ(op_.Times("wait: Waiting for the next device"), 1) << "the device still there was taken for gone";
    ExpectFlashedOnce(*first_);

    devices_->Put(nullptr);
    ASSERT_TRUE(op_.WaitFor("wait: Waiting for the next device", 2, kLinePatience));
    const auto second = std::make_shared<sim::LoaderDevice>();
    devices_->Put(second);
    ASSERT_TRUE(op_.WaitFor("wait: Waiting for device 2 to be taken off the line", 1, kLinePatience));
    line.RequestStop();
    const PortLineResult result = line.Finish();

    ExpectFlashedOnce(*first_);
    ExpectFlashedOnce(*second);
    EXPECT_EQ(result.tally.devices, 2);
    EXPECT_EQ(result.tally.succeeded, 2);
    EXPECT_EQ(result.tally.reconnects, 1);
    EXPECT_EQ(result.tally.firstFailure, Verdict::Succeeded);
    EXPECT_EQ(WithoutTimes(op_.Events()),
              (std::vector<std::string>{"wait: Waiting for the next device",
                                        "device: #1 Successful - 256 Bytes in S s", kTakenOff1,
                                        "box: The port " + adapter_.Name() + " is gone (was the adapter unplugged?)",
                                        "wait: port gone, waiting up to 30 s for it to come back",
                                        "say: port back as " + adapter_.Name() + " after S s", kTakenOff1,
                                        "wait: Waiting for the next device",
                                        "device: #2 Successful - 256 Bytes in S s",
                                        "wait: Waiting for device 2 to be taken off the line", "stopped while waiting",
                                        "ended: ended: 2 devices: 2 succeeded, 0 failed, 1 reconnect"}));

    const auto records = testing::LogLines(log_);
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].value("device", 0), static_cast<int>(i + 1));
        EXPECT_EQ(records[i].value("exit", -1), 0);
    }
}

}  // namespace
}  // namespace veltra::production
