// The rights of a station's role as packaging/station-role.sql grants them:
// everything a station does goes through, and nothing else does.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "database/DeviceRecords.h"
#include "database/RecordStore.h"
#include "database/Schema.h"
#include "database/SerialPools.h"
#include "database/TestServer.h"

namespace veltra::database {
namespace {

using testing::At;
using testing::DatabaseTest;
using testing::Download;
using testing::Query;

// The grants of the file, one statement each, for the role `role`.
std::vector<std::string> GrantsFor(const std::string& role) {
    // VELTRA_STATION_ROLE_SQL names the file; only lines whose first two characters are "--" are
    // dropped, so an indented or trailing comment stays in the text.
    std::ifstream file(VELTRA_STATION_ROLE_SQL);
    std::stringstream text;
    text << file.rdbuf();
    std::string sql;
    for (std::string line; std::getline(text, line);) {
        if (!line.starts_with("--")) sql += line + "\n";
    }
    // Each whole word line_station becomes the test's role, so the file's grants go to that role
    // and not to the one the file names.
    sql = std::regex_replace(sql, std::regex("\\bline_station\\b"), role);
    std::vector<std::string> statements;
    std::stringstream split(sql);
    // Every ';' ends a statement, so one inside quoted text would cut a statement in two; pieces
    // holding only spaces and newlines, such as the text after the last ';', are left out.
    for (std::string statement; std::getline(split, statement, ';');) {
        if (statement.find_first_not_of(" \n") != std::string::npos) statements.push_back(statement);
    }
    return statements;
}

class StationRoleTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        std::random_device random;
        // The name is random, so that runs against the same server do not make or drop each
        // other's role.
        role_ = "station_" + std::to_string(random());
        Connection owner = WithTables();
        ASSERT_TRUE(AddPool(owner, "main", 1, 1000).Ok());
        Connection admin = testing::Open(AdminConninfo());
        Query(admin, "CREATE ROLE " + role_ + " LOGIN PASSWORD 'St4tion-pw'");
        // This is set right after CREATE ROLE, so that TearDown drops the role even when an
        // assertion below ends SetUp early.
        made_ = true;
        const std::vector<std::string> grants = GrantsFor(role_);
        // Fewer than four statements means the file was not read as expected; with no grants,
        // every forbidden statement would be refused without testing the file at all.
        ASSERT_GE(grants.size(), 4u);
        for (const std::string& grant : grants) Query(owner, grant);
    }

    void TearDown() override {
        if (made_) {
            Connection admin = testing::Open(AdminConninfo());
            // A role that still holds privileges cannot be dropped, so its grants go first.
            Query(admin, "DROP OWNED BY " + role_);
            Query(admin, "DROP ROLE " + role_);
        }
        DatabaseTest::TearDown();
    }

    Connection AsStation() { return testing::Open(Conninfo() + " user=" + role_ + " password=St4tion-pw"); }

    std::string role_;
    bool made_ = false;
};

TEST_F(StationRoleTest, RecordsAndLeasesButChangesNothingElse) {
    Connection station = AsStation();
    ASSERT_TRUE(station.IsOpen());
    EXPECT_TRUE(CheckSchema(station).Ok());
    std::int64_t last = 0;
    EXPECT_TRUE(PoolLast(station, "main", last).Ok());
    EXPECT_EQ(last, 1000);

    records::DeviceRecord record = Download(At(4, 12));
    record.serial = records::SerialUse{"main", 7, true, false};
    record.chipId = "00aa11bb";
    const std::vector<StationRecord> batch{{1, record}, {2, Download(At(4, 13))}};
    EXPECT_TRUE(InsertRecords(station, "line-1", batch).Ok());
    // The same batch sent again must succeed without storing anything new; the count of 2 below
    // checks that.
    const Answer again = InsertRecords(station, "line-1", batch);
    EXPECT_TRUE(again.Ok()) << again.reason;

    const Leasing leasing = TakeLease(station, "main", "line-1", 10);
    ASSERT_TRUE(leasing.answer.Ok()) << leasing.answer.reason;
    ASSERT_TRUE(leasing.lease);
    EXPECT_EQ(leasing.lease->first, 1);

    std::optional<std::int64_t> serial;
    // The chip ID is asked for in upper case although it was stored in lower case, and must still
    // find number 7 of the batch.
    const Answer rework = UsedSerialOfChip(station, "main", "00AA11BB", serial);
    EXPECT_TRUE(rework.Ok()) << rework.reason;
    EXPECT_EQ(serial, 7);

    const char* forbidden[] = {
        "DELETE FROM device_record",
        "UPDATE device_record SET result = 'Successful'",
        "SELECT file, result FROM device_record",
        "UPDATE serial_pool SET last_number = 5000",
        "INSERT INTO serial_pool (name, first_number, last_number, next_free) VALUES ('mine', 1, 9, 1)",
        "DELETE FROM serial_lease",
        "UPDATE veltra_schema SET version = 0",
    };
    for (const char* sql : forbidden) {
        SCOPED_TRACE(sql);
        const Answer answer = station.Execute(sql);
        EXPECT_EQ(answer.outcome, Outcome::Refused) << answer.reason;
        EXPECT_EQ(answer.sqlState, "42501") << answer.reason;  // insufficient privilege
    }
    Connection owner = Connected();
    EXPECT_EQ(Query(owner, "SELECT count(*) FROM device_record").Text(0, 0), "2");
    // Row 0 is the only pool, and next_free is 11 after the lease of 1 to 10.
    EXPECT_EQ(Query(owner, "SELECT last_number, next_free FROM serial_pool").Text(0, 1), "11");
}

}  // namespace
}  // namespace veltra::database
