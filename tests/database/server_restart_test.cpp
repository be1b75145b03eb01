// The server gone as in a crash and back: every request meanwhile is
// unreachable, none refused, and a batch sent again afterwards is stored
// once. It stops the server the other database tests use, so it runs alone.
#include <gtest/gtest.h>

#include <vector>

#include "database/DeviceRecords.h"
#include "database/RecordStore.h"
#include "database/TestServer.h"
#include "support/ChildProgram.h"

namespace veltra::database {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::DatabaseTest;
using testing::Download;
using testing::Query;

class ServerRestartTest : public DatabaseTest {
protected:
    // Runs VELTRA_TEST_PG_CTL with `action`; true when it ended well.
    bool Control(const std::string& action) {
        testing::ChildProgram ctl(Server().ctl, {action}, testing::ChildProgram::Errors::WithOutput);
        const int exit = ctl.Finish(120s);
        EXPECT_EQ(exit, 0) << ctl.Output();
        return exit == 0;
    }

    void TearDown() override {
        // Whatever happened above, the other tests need their server.
        if (stopped_) Control("start");
        DatabaseTest::TearDown();
    }

    bool stopped_ = false;
};

TEST_F(ServerRestartTest, RequestsWhileTheServerIsDownAreUnreachable) {
    if (Server().ctl.empty()) {
        if (testing::ServerRequired()) FAIL() << "VELTRA_TEST_PG_REQUIRED=1 but VELTRA_TEST_PG_CTL is not set";
        GTEST_SKIP() << "VELTRA_TEST_PG_CTL names no way to stop the server";
    }
    std::vector<StationRecord> batch;
    for (std::int64_t seq = 1; seq <= 6; ++seq) batch.push_back({seq, Download(At(4, 12) + std::chrono::seconds(seq))});
    const std::vector<StationRecord> first(batch.begin(), batch.begin() + 3);
    Connection connection = WithTables();
    ASSERT_TRUE(InsertRecords(connection, "line-1", first).Ok());

    stopped_ = Control("stop-immediate");
    ASSERT_TRUE(stopped_);
    const Answer lost = InsertRecords(connection, "line-1", batch);
    EXPECT_EQ(lost.outcome, Outcome::Unreachable) << lost.reason;
    Connection again;
    const Answer down = Connect(Conninfo(), 2s, again);
    EXPECT_EQ(down.outcome, Outcome::Unreachable) << down.reason;

    ASSERT_TRUE(Control("start"));
    stopped_ = false;
    connection = testing::Open(Conninfo());
    const Answer resent = InsertRecords(connection, "line-1", batch);
    EXPECT_TRUE(resent.Ok()) << resent.reason;
    EXPECT_EQ(Query(connection, "SELECT count(*) FROM device_record").Text(0, 0), "6");
}

}  // namespace
}  // namespace veltra::database
