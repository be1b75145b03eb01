// veltra-load --loop --db while the server goes down as in a crash and comes
// back: the line goes on, and every record arrives once and in order; a
// station whose lease is spent meanwhile waits for numbers without touching
// a device, then goes on. These stop the server that the other database tests
// use, so they run alone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "database/StationPrograms.h"
#include "sim/LoaderDevice.h"
#include "support/ChildProgram.h"

namespace veltra::database {
namespace {

using namespace std::chrono_literals;
using testing::ConveyedLine;
using testing::PaddedToBlocks;
using testing::U32LeAt;

class LineRestartTest : public testing::StationTest {
protected:
    void SetUp() override {
        testing::StationTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (Server().ctl.empty()) {
            if (testing::ServerRequired()) FAIL() << "VELTRA_TEST_PG_REQUIRED=1 but VELTRA_TEST_PG_CTL is not set";
            GTEST_SKIP() << "VELTRA_TEST_PG_CTL names no way to stop the server";
        }
    }
    void TearDown() override {
        // Whatever happened above, the other tests need their server.
        if (stopped_) Control("start");
        testing::StationTest::TearDown();
    }

    // Runs VELTRA_TEST_PG_CTL with `action`; true when it ended well.
    bool Control(const std::string& action) {
        testing::ChildProgram ctl(Server().ctl, {action}, testing::ChildProgram::Errors::WithOutput);
        const int exit = ctl.Finish(120s);
        EXPECT_EQ(exit, 0) << ctl.Output();
        return exit == 0;
    }
    bool StopServer() { return stopped_ = Control("stop-immediate"); }
    bool StartServer() {
        const bool started = Control("start");
        if (started) {
            stopped_ = false;
            db_ = testing::Open(Conninfo());
        }
        return started;
    }

    bool stopped_ = false;
};

// The server gone in the middle of a line of devices and back: no device
// waits for it, the line says the records wait, and once the server is back
// every device's record is there once, seq 1 to N in the order of the
// devices.
TEST_F(LineRestartTest, ALineGoesOnThroughAServerCrashAndEveryRecordArrivesOnce) {
    constexpr int kDevices = 10;
    ConveyedLine line({"--db", Conninfo(), "--station", "crash", "--outbox", (dir_ / "outbox").string(), file_},
                      kDevices, [](int) { return std::make_shared<sim::LoaderDevice>(); });
    ASSERT_TRUE(line.WaitForDevice(2)) << line.Output();
    ASSERT_TRUE(StopServer());
    ASSERT_TRUE(line.WaitForLines("waiting (database unreachable: ")) << line.Output();
    EXPECT_TRUE(std::regex_search(line.Output(), std::regex("\nrecords: [1-9][0-9]* waiting \\(database unreachable: ")))
        << "the records that wait are counted: " << line.Output();
    // Devices flashed while the server is down, then it comes back.
    const std::size_t flashed = line.Placed().size();
    ASSERT_TRUE(line.WaitForDevice(static_cast<int>(flashed) + 3)) << line.Output();
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(line.WaitForDevice(kDevices)) << line.Output();
    EXPECT_EQ(line.Interrupt(), 0) << line.Errors();
    EXPECT_EQ(line.Errors().find("wait in the outbox"), std::string::npos) << line.Errors();

    for (std::size_t i = 0; i < kDevices; ++i) {
        const auto device = line.PlacedAs<sim::LoaderDevice>(i);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->Firmware(), PaddedToBlocks(firmware_)) << "device " << i + 1;
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= kDevices; ++i) expected.push_back(std::to_string(i) + " " + std::to_string(i) + " 0");
    EXPECT_EQ(Column("SELECT seq || ' ' || device || ' ' || exit_code FROM device_record WHERE station = 'crash'"
                     " ORDER BY seq"),
              expected);
}

// The lease spent while the server is down: the line says it waits for
// serial numbers because the database cannot be reached, a device put on
// meanwhile receives nothing at all, and once the server is back the line
// leases again and flashes it with the next number.
TEST_F(LineRestartTest, ALeaseSpentWhileTheServerIsDownHoldsTheLineUntilItIsBack) {
    constexpr std::size_t kAt = 70;
    AddPool("main", 100, 199);
    // Five numbers at a time: 100 to 104 leased at the start; the server
    // goes down before the first device comes, so the next five are never
    // leased while the line uses them.
    ConveyedLine line({"--db", Conninfo(), "--station", "lease", "--outbox", (dir_ / "outbox").string(), "--serial",
                       "main", "--serial-at", std::to_string(kAt), "--serial-lease", "5", file_},
                      0, [](int) { return std::make_shared<sim::LoaderDevice>(); }, true);
    ASSERT_TRUE(line.WaitForLines("Waiting for the next device")) << line.Output();
    ASSERT_TRUE(StopServer());
    line.Allow(6);
    ASSERT_TRUE(line.WaitForLines("waiting for serial numbers: database unreachable")) << line.Output();
    ASSERT_TRUE(line.WaitForDevice(5)) << line.Output();
    EXPECT_EQ(line.Output().find("Waiting for device 6"), std::string::npos) << line.Output();

    // Device 6 is on the line while the station has no number for it.
    ASSERT_EQ(line.Placed().size(), 6u) << line.Output();
    const auto waiting = line.PlacedAs<sim::LoaderDevice>(5);
    ASSERT_TRUE(waiting);
    const std::size_t before = line.Received().size();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(line.Received().size(), before) << "the line was probed without a number";
    EXPECT_EQ(waiting->HandshakeAttempts(), 0);
    EXPECT_TRUE(waiting->Frames().empty()) << "flashed without a number";

    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(line.WaitForDevice(6)) << line.Output();
    EXPECT_EQ(line.Interrupt(), 0) << line.Errors();
    EXPECT_EQ(U32LeAt(waiting->Firmware(), kAt), 105);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto device = line.PlacedAs<sim::LoaderDevice>(i);
        ASSERT_TRUE(device);
        EXPECT_EQ(U32LeAt(device->Firmware(), kAt), 100 + static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(Column("SELECT device || ' ' || serial || ' ' || serial_state FROM device_record WHERE station = 'lease'"
                     " ORDER BY seq"),
              (std::vector<std::string>{"1 100 used", "2 101 used", "3 102 used", "4 103 used", "5 104 used",
                                        "6 105 used"}));
}

}  // namespace
}  // namespace veltra::database
