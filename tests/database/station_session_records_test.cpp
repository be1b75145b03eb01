// A station as the window runs it, with the factory's database: each
// device's number shown with its end, the records counted as the database
// confirms them, and a pool the database does not know refused beside the
// serial numbers' field before any port is opened.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "database/StationPrograms.h"
#include "production/StationSession.h"
#include "sim/LoaderDevice.h"
#include "support/LineOfDevices.h"
#include "support/ShownWait.h"

namespace veltra::database {
namespace {

using production::LineShown;
using production::LineView;
using production::LineWait;
using production::PlanField;
using production::PlanProblem;
using production::StationSession;
using testing::FreeLine;
using testing::WaitShown;



// The options below rely on the fixture's file_, dir_ and Conninfo().
class StationSessionRecordsTest : public testing::StationTest {
protected:
    // Every line of a session gets these options; only the pool name differs between the two
    // tests, and the outbox sits in the test's own directory.
    production::LineOptions Options(const std::string& pool) const {
        production::LineOptions options;
        options.file = file_;
        options.db = Conninfo();
        options.station = "window station";
        options.outbox = (dir_ / "outbox").string();
        options.serialPool = pool;
        options.serialAt = 16;
        options.serialLease = 10;
        return options;
    }
};

TEST_F(StationSessionRecordsTest, EachDeviceShowsItsNumberAndTheRecordsAreCountedAsSent) {
    AddPool("window-pool", 5000, 5999);
    // There are two lines, each behind a port from FreeLine, so the session opens two ports that
    // lease from one pool.
    auto lines = std::vector{std::make_shared<testing::LineOfDevices>(), std::make_shared<testing::LineOfDevices>()};
    const auto ptyA = FreeLine(lines[0]);
    const auto ptyB = FreeLine(lines[1]);
    PlanProblem problem;
    const std::unique_ptr<StationSession> session =
        StationSession::Open(Options("window-pool"), {ptyA->Path(), ptyB->Path()}, problem);
    ASSERT_NE(session, nullptr) << problem.reason;
    session->Start();
    // Devices go on only after Start, one per line.
    for (const auto& line : lines) line->Put(std::make_shared<sim::LoaderDevice>());
    std::vector<std::int64_t> numbers;
    for (std::size_t slot = 0; slot < 2; ++slot) {
        LineView& view = session->View(slot);
        // A last result, with the line Waiting again and its wait Clear, means one device has run
        // to its end, so exactly one end is expected.
        ASSERT_TRUE(WaitShown(view, [](const LineShown& s) {
            return s.phase == production::LinePhase::Waiting && s.wait == LineWait::Clear && s.last.has_value();
        }));
        const std::vector<production::DeviceEnd> ends = view.TakeEnds();
        ASSERT_EQ(ends.size(), 1u);
        ASSERT_TRUE(ends[0].serial.has_value());
        EXPECT_TRUE(ends[0].serial->used);
        numbers.push_back(ends[0].serial->number);
    }
    // Both lines lease from window-pool, so equal numbers would mean one number was given twice.
    EXPECT_NE(numbers[0], numbers[1]);
    for (const std::int64_t number : numbers) {
        EXPECT_GE(number, 5000);
        EXPECT_LE(number, 5999);
    }
    session->StopAll();
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // Records are finished only once every line shows that it is over.
        ASSERT_TRUE(WaitShown(session->View(slot), [](const LineShown& s) { return s.over; }));
    }
    EXPECT_EQ(session->FinishRecords(), "");
    const std::optional<SendingState> sending = session->Sending();
    ASSERT_TRUE(sending.has_value());
    EXPECT_EQ(sending->waiting, 0);
    // Only a lower bound holds for sent, while waiting must be zero.
    EXPECT_GE(sending->sent, 2);
    // The rows are sorted by serial in SQL, and the expected list by min and max here, so the
    // order in which the lines ended does not matter.
    EXPECT_EQ(Column("SELECT serial FROM device_record WHERE station = $1 AND serial IS NOT NULL ORDER BY serial",
                     {"window station"}),
              (std::vector<std::string>{std::to_string(std::min(numbers[0], numbers[1])),
                                        std::to_string(std::max(numbers[0], numbers[1]))}));
}

TEST_F(StationSessionRecordsTest, AnUnknownPoolIsRefusedBeforeAnyPort) {
    auto line = std::make_shared<testing::LineOfDevices>();
    const auto pty = FreeLine(line);
    PlanProblem problem;
    EXPECT_EQ(StationSession::Open(Options("no-such-pool"), {pty->Path()}, problem), nullptr);
    EXPECT_EQ(problem.field, PlanField::Database);
    EXPECT_NE(problem.reason.find("no-such-pool"), std::string::npos) << problem.reason;
    // Nothing written to the port shows that the pool was refused before the port was used.
    EXPECT_TRUE(pty->Received().empty());
}

}  // namespace
}  // namespace veltra::database
