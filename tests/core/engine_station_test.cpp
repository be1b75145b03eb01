// A station of several ports driven by the engine in this process, each
// port's line on its own thread with its own front end and stop: what
// happens to one port (an adapter pulled and plugged back, a stop) leaves
// the others' lines and downloads as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "production/Station.h"
#include "sim/LoaderDevice.h"
#include "sim/SimDevice.h"
#include "support/EngineLine.h"
#include "support/LineOfDevices.h"
#include "support/LoadRun.h"
#include "support/RecordingLineOperator.h"
#include "support/ReplugLine.h"
#include "support/TempFolder.h"

namespace veltra::production {
namespace {

namespace fs = std::filesystem;
using testing::LineFor;
using testing::LineSetup;
using testing::Padded;
using testing::RecordingLineOperator;
using testing::WithoutTimes;

using testing::kLinePatience;
constexpr sim::DeviceOptions kPaced{.paceLine = true, .baud = 19200};
constexpr std::size_t kFrame = sim::LoaderDevice::kFrameSize;

// The slots whose lines have ended, as the station tells them.
class EndedSlots {
public:
    Station::LineEnded Hook() {
        return [this](std::size_t slot, const PortLineResult&) {
            {
                const std::lock_guard lock(mutex_);
                ended_.insert(slot);
            }
            changed_.notify_all();
        };
    }
    bool WaitFor(std::size_t slot) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLinePatience, [&] { return ended_.count(slot) > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::size_t> ended_;
};

std::string Firmware(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 11 + 5) % 251);
    return bytes;
}

LineOptions DownloadLine() {
    LineOptions options;
    options.file = "device.bin";
    return options;
}

// The device flashed whole, exactly once, every block taken. (Compared
// whole, the bytes of a failure would fill pages.)
void ExpectFlashedOnce(const sim::LoaderDevice& device, const std::string& firmware) {
    const ByteString taken = device.Firmware();
    EXPECT_EQ(taken.size(), Padded(firmware).size());
    EXPECT_TRUE(taken == Padded(firmware)) << "the bytes taken differ from the image";
    EXPECT_EQ(device.Frames().size(), Padded(firmware).size() / sim::LoaderDevice::kDataSize);
}

class EngineStation : public ::testing::Test {
protected:
    testing::TempFolder folder_{"veltra-engine-station"};
    const fs::path& dir_ = folder_.Path();
};

// Port 0's adapter is pulled and plugged back while port 1's device is in
// the middle of a download at the line's pace.
TEST_F(EngineStation, AdapterPulledOnOnePortHoldsUpNothingOnTheOther) {
    // 127 blocks at the line's pace: seconds, against the quarter of a
    // second a port needs to be found back.
    const std::string firmware = Firmware(8100);
    auto devicesA = std::make_shared<testing::LineOfDevices>();
    testing::ReplugLine adapterA(dir_ / ("ttyUSB-" + dir_.filename().string()), devicesA);
    auto deviceB = std::make_shared<sim::LoaderDevice>();
    const auto lineB = LineFor(deviceB, kPaced);
    LineSetup setup(DownloadLine(), firmware);
    RecordingLineOperator opA;
    RecordingLineOperator opB;
    Station station(setup.Job(), {adapterA.Name(), lineB->Path()}, {&opA, &opB});
    station.Start();

    ASSERT_TRUE(opA.WaitFor("wait: Waiting for the next device", 1, kLinePatience));
    ASSERT_TRUE(lineB->WaitForReceived(1 + 5 * kFrame, kLinePatience));
    adapterA.Pull();
    ASSERT_TRUE(opA.WaitFor("wait: port gone, waiting up to 30 s for it to come back", 1, kLinePatience));
    adapterA.Plug();
    ASSERT_TRUE(opA.WaitForStart("say: port back as ", 1, kLinePatience));
    ASSERT_TRUE(opB.Ends().empty()) << "port 1's download ended before port 0 came back: they did not overlap";

    // Port 0 goes on with its next device.
    ASSERT_TRUE(opA.WaitFor("wait: Waiting for the next device", 2, kLinePatience));
    auto deviceA = std::make_shared<sim::LoaderDevice>();
    devicesA->Put(deviceA);
    ASSERT_TRUE(opA.WaitFor("wait: Waiting for device 1 to be taken off the line", 1, kLinePatience));
    ASSERT_TRUE(opB.WaitFor("wait: Waiting for device 1 to be taken off the line", 1, kLinePatience));
    station.RequestStopAll();
    station.Wait();

    ExpectFlashedOnce(*deviceA, firmware);
    ExpectFlashedOnce(*deviceB, firmware);
    EXPECT_EQ(deviceB->HandshakeAttempts(), 1);
    EXPECT_EQ(WithoutTimes(opB.Events()),
              (std::vector<std::string>{"wait: Waiting for the next device",
                                        "device: #1 Successful - 8128 Bytes in S s",
                                        "wait: Waiting for device 1 to be taken off the line", "stopped while waiting",
                                        "ended: ended: 1 device: 1 succeeded, 0 failed"}));
    EXPECT_EQ(WithoutTimes(opA.Events()),
              (std::vector<std::string>{"wait: Waiting for the next device",
                                        "box: The port " + adapterA.Name() + " is gone (was the adapter unplugged?)",
                                        "wait: port gone, waiting up to 30 s for it to come back",
                                        "say: port back as " + adapterA.Name() + " after S s",
                                        "wait: Waiting for the line to be clear", "wait: Waiting for the next device",
                                        "device: #1 Successful - 8128 Bytes in S s",
                                        "wait: Waiting for device 1 to be taken off the line", "stopped while waiting",
                                        "ended: ended: 1 device: 1 succeeded, 0 failed, 1 reconnect"}));

    const LineTally a = station.Result(0).tally;
    const LineTally b = station.Result(1).tally;
    EXPECT_EQ(a.devices, 1);
    EXPECT_EQ(a.succeeded, 1);
    EXPECT_EQ(a.reconnects, 1);
    EXPECT_EQ(b.devices, 1);
    EXPECT_EQ(b.succeeded, 1);
    EXPECT_EQ(b.reconnects, 0);
    EXPECT_EQ(station.Total().reconnects, 1);
    EXPECT_EQ(station.FirstFailure(), Verdict::Succeeded);
}

// A stop of one port while every line waits for a device ends that line at
// once; the others go on flashing.
TEST_F(EngineStation, StopOfOnePortWhileWaitingLeavesTheOthersFlashing) {
    const std::string firmware = Firmware(200);
    std::vector<std::shared_ptr<testing::LineOfDevices>> lines;
    std::vector<std::unique_ptr<sim::SimDevice>> ptys;
    std::vector<std::string> ports;
    for (int i = 0; i < 3; ++i) {
        lines.push_back(std::make_shared<testing::LineOfDevices>());
        ptys.push_back(LineFor(lines.back()));
        ports.push_back(ptys.back()->Path());
    }
    LineSetup setup(DownloadLine(), firmware);
    RecordingLineOperator ops[3];
    EndedSlots ended;
    Station station(setup.Job(), ports, {&ops[0], &ops[1], &ops[2]}, ended.Hook());
    station.Start();
    for (const RecordingLineOperator& op : ops) {
        ASSERT_TRUE(op.WaitFor("wait: Waiting for the next device", 1, kLinePatience));
    }

    station.RequestStop(1);
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_TRUE(station.Ended(1));
    ASSERT_FALSE(station.Ended(0));
    ASSERT_FALSE(station.Ended(2));
    EXPECT_EQ(ops[1].Events(), (std::vector<std::string>{"wait: Waiting for the next device", "stopped while waiting",
                                                         "ended: ended: 0 devices: 0 succeeded, 0 failed"}));

    std::vector<std::shared_ptr<sim::LoaderDevice>> devices;
    for (std::size_t slot = 0; slot < 3; ++slot) {
        devices.push_back(std::make_shared<sim::LoaderDevice>());
        lines[slot]->Put(devices.back());
    }
    for (const std::size_t slot : {0u, 2u}) {
        ASSERT_TRUE(ops[slot].WaitFor("wait: Waiting for device 1 to be taken off the line", 1, kLinePatience));
        ExpectFlashedOnce(*devices[slot], firmware);
    }
    EXPECT_FALSE(station.Ended(0));
    EXPECT_FALSE(station.Ended(2));
    station.RequestStopAll();
    station.Wait();

    EXPECT_EQ(devices[1]->HandshakeAttempts(), 0) << "the stopped port's line went on probing";
    EXPECT_TRUE(devices[1]->Frames().empty());
    for (const std::size_t slot : {0u, 2u}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(WithoutTimes(ops[slot].Events()),
                  (std::vector<std::string>{"wait: Waiting for the next device",
                                            "device: #1 Successful - 256 Bytes in S s",
                                            "wait: Waiting for device 1 to be taken off the line",
                                            "stopped while waiting", "ended: ended: 1 device: 1 succeeded, 0 failed"}));
    }
    EXPECT_EQ(station.Total().devices, 2);
    EXPECT_EQ(station.Total().succeeded, 2);
    EXPECT_EQ(station.FirstFailure(), Verdict::Succeeded);
}

// A stop of one port while its device is being flashed: the device is
// finished, the stop noticed once, and that line ends after it; the other
// port's line goes on.
TEST_F(EngineStation, StopOfOnePortDuringARunEndsItsLineAfterTheDevice) {
    // 47 blocks at the line's pace: the stop comes in the middle of them.
    const std::string firmware = Firmware(3000);
    std::vector<std::shared_ptr<sim::LoaderDevice>> devices;
    std::vector<std::unique_ptr<sim::SimDevice>> ptys;
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_shared<sim::LoaderDevice>());
        ptys.push_back(LineFor(devices.back(), kPaced));
        ports.push_back(ptys.back()->Path());
    }
    LineSetup setup(DownloadLine(), firmware);
    RecordingLineOperator ops[2];
    EndedSlots ended;
    Station station(setup.Job(), ports, {&ops[0], &ops[1]}, ended.Hook());
    station.Start();

    ASSERT_TRUE(ptys[0]->WaitForReceived(1 + 5 * kFrame, kLinePatience));
    station.RequestStop(0);
    ASSERT_TRUE(ended.WaitFor(0));
    ExpectFlashedOnce(*devices[0], firmware);
    EXPECT_EQ(WithoutTimes(ops[0].Events()),
              (std::vector<std::string>{"wait: Waiting for the next device", "stop noticed: 1",
                                        "device: #1 Successful - 3008 Bytes in S s",
                                        "ended: ended: 1 device: 1 succeeded, 0 failed"}));

    // Port 1 goes on to wait for its device to be taken off, unless the
    // stop reached it as well and ended its line.
    constexpr char kTakenOff[] = "wait: Waiting for device 1 to be taken off the line";
    ASSERT_TRUE(ops[1].WaitUntil(
        [&](const std::vector<std::string>& events) {
            return std::any_of(events.begin(), events.end(), [&](const std::string& event) {
                return event == kTakenOff || event.rfind("ended: ", 0) == 0;
            });
        },
        kLinePatience));
    ASSERT_EQ(ops[1].Times(kTakenOff), 1) << ::testing::PrintToString(ops[1].Events());
    EXPECT_FALSE(station.Ended(1));
    station.RequestStopAll();
    station.Wait();
    ExpectFlashedOnce(*devices[1], firmware);
    EXPECT_EQ(ops[1].CountStarting("stop noticed"), 0);
    EXPECT_EQ(ops[1].Events().back(), "ended: ended: 1 device: 1 succeeded, 0 failed");
    EXPECT_EQ(station.Total().succeeded, 2);
}

}  // namespace
}  // namespace veltra::production
