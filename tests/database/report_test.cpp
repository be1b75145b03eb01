// The report's accounting on a small set of records made by hand: the
// devices per day, station and firmware, and each pool's numbers, which add
// up to the pool.
#include "database/Report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/DeviceRecords.h"
#include "database/RecordStore.h"
#include "database/SerialPools.h"
#include "database/TestServer.h"

namespace veltra::database {
namespace {

using namespace std::chrono;
using testing::At;
using testing::DatabaseTest;
using testing::Download;
using testing::Query;

const std::string kFirmwareX = "0123456789abcdef" + std::string(48, '0');
const std::string kFirmwareY = "fedcba9876543210" + std::string(48, '1');

records::DeviceRecord Device(system_clock::time_point time, const std::string& sha256, int exit,
                             std::optional<records::SerialUse> serial = std::nullopt) {
    records::DeviceRecord record = Download(time, exit);
    record.sha256 = sha256;
    record.serial = serial;
    return record;
}

records::SerialUse Used(std::int64_t number, bool rework = false) { return {"P", number, true, rework}; }
records::SerialUse Void(std::int64_t number) { return {"P", number, false, false}; }

class ReportTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        connection_ = WithTables();
        ASSERT_TRUE(AddPool(connection_, "P", 100, 199).Ok());
        ASSERT_TRUE(AddPool(connection_, "Q", 0, 9).Ok());
        ASSERT_EQ(TakeLease(connection_, "P", "A", 10).lease.value_or(Lease{}).last, 109);
        ASSERT_EQ(TakeLease(connection_, "P", "B", 5).lease.value_or(Lease{}).last, 114);
        // Station A: late on March 1st and early on the 2nd (UTC), one
        // device reworked with the number it had.
        ASSERT_TRUE(InsertRecords(connection_, "A",
                                  std::vector<StationRecord>{
                                      {1, Device(At(1, 23, 30), kFirmwareX, 0, Used(100))},
                                      {2, Device(At(1, 23, 40), kFirmwareX, 1, Void(101))},
                                      {3, Device(At(2, 0, 10), kFirmwareX, 0, Used(102))},
                                      {4, Device(At(2, 1, 0), kFirmwareX, 0, Used(100, true))},
                                  })
                        .Ok());
        // Station B on the 2nd: a port lost before a number was given, a
        // number spent and then used after all, a file that was never read.
        ASSERT_TRUE(InsertRecords(connection_, "B",
                                  std::vector<StationRecord>{
                                      {1, Device(At(2, 8, 0), kFirmwareY, 4)},
                                      {2, Device(At(2, 8, 5), kFirmwareY, 0, Used(110))},
                                      {3, Device(At(2, 8, 10), kFirmwareY, 2, Void(111))},
                                      {4, Device(At(2, 8, 20), kFirmwareY, 0, Used(111))},
                                      {5, Device(At(2, 9, 0), "", 3)},
                                  })
                        .Ok());
    }

    Connection connection_;
};

TEST_F(ReportTest, CountsTheDevicesOfEachDayStationAndFirmware) {
    // The days are UTC days, whatever the session's time zone.
    Query(connection_, "SET TimeZone = 'Pacific/Auckland'");
    Report report;
    ASSERT_TRUE(ReadReport(connection_, std::nullopt, report).Ok());
    const sys_days first = year(2026) / March / 1;
    const sys_days second = year(2026) / March / 2;
    const struct {
        sys_days day;
        std::string station;
        std::string firmware;
        std::int64_t devices, succeeded, failed;
        double yield;
    } expected[] = {
        {first, "A", "0123456789ab", 2, 1, 1, 0.5},
        {second, "A", "0123456789ab", 2, 2, 0, 1.0},
        {second, "B", "", 1, 0, 1, 0.0},
        {second, "B", "fedcba987654", 4, 2, 2, 0.5},
    };
    ASSERT_EQ(report.production.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const ProductionRow& row = report.production[i];
        EXPECT_EQ(row.day, expected[i].day);
        EXPECT_EQ(row.station, expected[i].station);
        EXPECT_EQ(row.firmware, expected[i].firmware);
        EXPECT_EQ(row.devices, expected[i].devices);
        EXPECT_EQ(row.succeeded, expected[i].succeeded);
        EXPECT_EQ(row.failed, expected[i].failed);
        EXPECT_DOUBLE_EQ(row.yield, expected[i].yield);
    }

    Report later;
    ASSERT_TRUE(ReadReport(connection_, second, later).Ok());
    ASSERT_EQ(later.production.size(), 3u);
    EXPECT_EQ(later.production.front().day, second);
}

TEST_F(ReportTest, AccountsForEveryNumberOfAPool) {
    Report report;
    ASSERT_TRUE(ReadReport(connection_, std::nullopt, report).Ok());
    ASSERT_EQ(report.pools.size(), 2u);
    const PoolRow& p = report.pools[0];
    EXPECT_EQ(p.name, "P");
    EXPECT_EQ(p.used, 4);    // 100 (twice, the second a rework), 102, 110, 111
    EXPECT_EQ(p.voided, 1);  // 101; 111 was used after all
    EXPECT_EQ(p.leasedUnused, 10);
    EXPECT_EQ(p.free, 85);
    EXPECT_EQ(p.used + p.voided + p.leasedUnused + p.free, p.last - p.first + 1);
    const PoolRow& q = report.pools[1];
    EXPECT_EQ(q.name, "Q");
    EXPECT_EQ(q.used + q.voided + q.leasedUnused, 0);
    EXPECT_EQ(q.free, 10);

    // The pools are counted whole, whatever day the report starts.
    Report later;
    ASSERT_TRUE(ReadReport(connection_, sys_days(year(2026) / March / 2), later).Ok());
    ASSERT_EQ(later.pools.size(), 2u);
    EXPECT_EQ(later.pools[0].used, 4);
    EXPECT_EQ(later.pools[0].voided, 1);
}

}  // namespace
}  // namespace veltra::database
