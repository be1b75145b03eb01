// A station as the window runs it: refused before any port with the reason
// and the field it belongs to, and once running, each port's view telling
// what its line does, what its devices came to and its counts, with a stop
// and a restart of one port that leave the others as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "production/StationSession.h"
#include "sim/LoaderDevice.h"
#include "sim/SimDevice.h"
#include "support/LineOfDevices.h"
#include "support/LoadRun.h"
#include "support/TempFolder.h"
#include "support/ShownWait.h"

namespace veltra::production {
namespace {

namespace fs = std::filesystem;
using testing::LineFor;
using testing::WaitShown;



// True only while the line is in the Waiting phase and waits for `what`, so an ended or busy line
// whose wait field still holds the same value does not count.
bool WaitsFor(const LineShown& shown, LineWait what) {
    return shown.phase == LinePhase::Waiting && shown.wait == what;
}

// Fills the file with a pattern that changes from byte to byte (byte 0 is 3, byte 1 is 10, byte 2
// is 17), then returns the path as text so it can be put straight into a LineOptions file.
std::string WriteFile(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + 3) % 251));
    return path.string();
}

// Each case changes one thing from a valid download plan, so the field and reason that come back
// belong to that one change alone.
TEST(StationPlanCheck, RefusesWithTheCommandLinesWordsBesideTheField) {
    LineOptions download;
    download.file = "device.bin";
    LineOptions keepAndWrite = download;
    keepAndWrite.operation = Operation::Rom;
    keepAndWrite.keepEeprom = true;
    keepAndWrite.eeprom = true;
    LineOptions serialAlone = download;
    serialAlone.serialPool = "line-1";
    LineOptions noFile = download;
    noFile.file.clear();
    struct Case {
        const char* name;
        LineOptions options;
        std::vector<std::string> ports;
        PlanField field;
        std::string reason;
    };
    const Case cases[] = {
        {"no file", noFile, {"/dev/ttyS0"}, PlanField::File, "Choose the firmware file"},
        {"no port", download, {}, PlanField::Ports, "Choose at least one port"},
        {"one port twice", download, {"/dev/ttyS0", "/dev/ttyS0"}, PlanField::Ports, ""},
        {"keep and write the EEPROM", keepAndWrite, {"/dev/ttyS0"}, PlanField::Operation,
         std::string(kKeepOrWriteEeprom)},
        {"numbers without a database", serialAlone, {"/dev/ttyS0"}, PlanField::Serial, std::string(kSerialNeedsDb)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PlanProblem> problem = CheckPlan(c.options, c.ports);
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->field, c.field);
        // An empty expected reason, as for the port given twice, checks only the field and that
        // some reason is given.
        if (!c.reason.empty()) {
            EXPECT_EQ(problem->reason, c.reason);
        }
        EXPECT_FALSE(problem->reason.empty());
    }
    // Two different ports with a file pass, which shows that each refusal above comes from its own
    // change.
    EXPECT_FALSE(CheckPlan(download, {"/dev/ttyS0", "/dev/ttyS1"}).has_value());
}

class StationSessionTest : public ::testing::Test {
protected:
    // folder_ is declared before dir_, so it is built first and dir_ can bind to its path.
    testing::TempFolder folder_{"veltra-station-session"};
    const fs::path& dir_ = folder_.Path();
};

// Nothing that refuses may leave a port opened: each refusal names its field.
TEST_F(StationSessionTest, RefusesBeforeAnyPortWithTheFieldAndReason) {
    // A line with no device on it, so any byte reaching the pty would come from the session
    // itself.
    auto line = std::make_shared<testing::LineOfDevices>();
    const auto pty = LineFor(line);
    LineOptions options;
    options.file = WriteFile(dir_ / "device.bin", 200);

    // The log sits in a folder that does not exist, so opening it must fail.
    LineOptions noLog = options;
    noLog.log = (dir_ / "missing" / "records.log").string();
    // The 200-byte image is kept as it is, and only the operation changes to Rom; the test expects
    // the reason to contain "File corrupt".
    LineOptions romUnfit = options;
    romUnfit.operation = Operation::Rom;
    LineOptions missingFile = options;
    missingFile.file = (dir_ / "none.bin").string();
    struct Case {
        const char* name;
        LineOptions options;
        PlanField field;
        std::string reasonStart;
    };
    // An empty reasonStart matches at position 0 under find, so for the missing file only the
    // field and a nonempty reason are checked.
    const Case cases[] = {
        {"record file cannot be opened", noLog, PlanField::Records, "Cannot open the log file " + noLog.log + ": "},
        {"image the ROM run cannot program", romUnfit, PlanField::File, "File corrupt"},
        {"file missing", missingFile, PlanField::File, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanProblem problem;
        EXPECT_EQ(StationSession::Open(c.options, {pty->Path()}, problem), nullptr);
        EXPECT_EQ(problem.field, c.field);
        EXPECT_FALSE(problem.reason.empty());
        EXPECT_NE(problem.reason.find(c.reasonStart), std::string::npos) << problem.reason;
    }
    // No refused Open may have sent a byte, so the pty must have received nothing.
    EXPECT_EQ(pty->Received().size(), 0u) << "a refused start touched the port";
}

// Two ports: one flashes a good device and then a device that refuses a
// block; the other is stopped while it waits, then started again, and flashes.
TEST_F(StationSessionTest, ViewsFollowEachLineThroughStopAndRestart) {
    // Each port gets its own line of devices and its own pty, so a device put on one line is seen
    // by one port only.
    std::shared_ptr<testing::LineOfDevices> lines[2] = {std::make_shared<testing::LineOfDevices>(),
                                                        std::make_shared<testing::LineOfDevices>()};
    const auto ptyA = LineFor(lines[0]);
    const auto ptyB = LineFor(lines[1]);
    LineOptions options;
    options.file = WriteFile(dir_ / "device.bin", 300);
    options.log = (dir_ / "records.log").string();
    PlanProblem problem;
    const std::unique_ptr<StationSession> session = StationSession::Open(options, {ptyA->Path(), ptyB->Path()}, problem);
    ASSERT_NE(session, nullptr) << problem.reason;
    session->Start();
    LineView& a = session->View(0);
    LineView& b = session->View(1);
    // Both lines must reach the wait for a device before port 1 is stopped, so the stop lands
    // while it waits and not while it opens.
    ASSERT_TRUE(WaitShown(a, [](const LineShown& s) { return WaitsFor(s, LineWait::Device); }));
    ASSERT_TRUE(WaitShown(b, [](const LineShown& s) { return WaitsFor(s, LineWait::Device); }));
    EXPECT_EQ(a.Shown().doing, "Waiting for the next device");

    session->Stop(1);
    ASSERT_TRUE(WaitShown(b, [](const LineShown& s) { return s.over; }));
    EXPECT_EQ(b.Shown().phase, LinePhase::Ended);
    EXPECT_TRUE(session->Ended(1));
    EXPECT_FALSE(session->Ended(0));
    // Port 0 is still running, so a restart must be refused rather than start a second run on it.
    EXPECT_FALSE(session->Restart(0)) << "a running line was started twice";

    lines[0]->Put(std::make_shared<sim::LoaderDevice>());
    ASSERT_TRUE(WaitShown(a, [](const LineShown& s) { return WaitsFor(s, LineWait::Clear); }));
    LineShown shown = a.Shown();
    ASSERT_TRUE(shown.last.has_value());
    EXPECT_EQ(shown.last->verdict, Verdict::Succeeded);
    EXPECT_EQ(shown.succeeded, 1);
    // Devices are counted from 1, so the first device flashed is device 1.
    EXPECT_EQ(shown.doing, "Waiting for device 1 to be taken off the line");

    // The good device off, the one that refuses block 2 on.
    lines[0]->Put(nullptr);
    ASSERT_TRUE(WaitShown(a, [](const LineShown& s) { return WaitsFor(s, LineWait::Device); }));
    lines[0]->Put(std::make_shared<sim::LoaderDevice>(sim::LoaderOptions{.refuseBlock = 2}));
    // failed == 1 ties this wait to the second device and not to a Clear wait left over from the
    // first.
    ASSERT_TRUE(WaitShown(a, [](const LineShown& s) { return s.failed == 1 && WaitsFor(s, LineWait::Clear); }));
    shown = a.Shown();
    EXPECT_EQ(shown.last->verdict, Verdict::Failed);
    EXPECT_FALSE(shown.last->closing.empty());
    EXPECT_EQ(shown.device, 2);
    // One success and one failure out of two devices gives 1/2, which is "50.0 %".
    EXPECT_EQ(YieldText(shown.succeeded, shown.failed), "50.0 %");
    // TakeEnds hands over the ends gathered so far and empties them, so a second call returns
    // none.
    const std::vector<DeviceEnd> ends = a.TakeEnds();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].verdict, Verdict::Succeeded);
    EXPECT_EQ(ends[1].verdict, Verdict::Failed);
    EXPECT_TRUE(a.TakeEnds().empty()) << "the ends were told twice";

    // Port B again, while A goes on.
    ASSERT_TRUE(session->Restart(1));
    ASSERT_TRUE(WaitShown(b, [](const LineShown& s) { return WaitsFor(s, LineWait::Device); }));
    lines[1]->Put(std::make_shared<sim::LoaderDevice>());
    ASSERT_TRUE(WaitShown(b, [](const LineShown& s) { return s.succeeded == 1 && WaitsFor(s, LineWait::Clear); }));
    EXPECT_FALSE(session->Ended(0));

    session->StopAll();
    ASSERT_TRUE(WaitShown(a, [](const LineShown& s) { return s.over; }));
    ASSERT_TRUE(WaitShown(b, [](const LineShown& s) { return s.over; }));
    EXPECT_TRUE(session->AllEnded());
    // With both lines ended, the test expects an empty answer from finishing the records.
    EXPECT_EQ(session->FinishRecords(), "");

    // Every device has its line in the record file.
    std::ifstream log(options.log);
    // Two devices on port 0 and one on port 1 make three record lines.
    int recorded = 0;
    for (std::string line; std::getline(log, line);) ++recorded;
    EXPECT_EQ(recorded, 3);
}

TEST(YieldText, SharesToATenthAndNothingBeforeAnyDevice) {
    EXPECT_EQ(YieldText(0, 0), "-");
    EXPECT_EQ(YieldText(5, 1), "83.3 %");
    EXPECT_EQ(YieldText(0, 3), "0.0 %");
    EXPECT_EQ(YieldText(7, 0), "100.0 %");
}

}  // namespace
}  // namespace veltra::production
