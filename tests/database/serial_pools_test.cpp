// Serial number pools: made once, leased in blocks from the lowest free
// number, never a number twice, however many stations lease at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "database/SerialPools.h"
#include "database/TestServer.h"

namespace veltra::database {
namespace {

using testing::DatabaseTest;
using testing::Query;

class SerialPoolsTest : public DatabaseTest {};

TEST_F(SerialPoolsTest, APoolIsMadeOnceFromARange) {
    Connection connection = WithTables();
    EXPECT_TRUE(AddPool(connection, "main", 1000, 1999).Ok());
    EXPECT_TRUE(AddPool(connection, "one", 0, 0).Ok());
    const struct {
        std::string name;
        std::int64_t first;
        std::int64_t last;
        std::string reason;
    } refused[] = {
        {"main", 1, 5, "pool main exists"},
        {"back", 10, 9, "a pool's first number 10 is past its last 9"},
        {"minus", -1, 9, "a pool's numbers start at 0 or above, not at -1"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const Answer answer = AddPool(connection, r.name, r.first, r.last);
        EXPECT_EQ(answer.outcome, Outcome::Refused);
        EXPECT_EQ(answer.reason, r.reason);
    }
    // The first pool of the name is left as it was.
    std::int64_t last = 0;
    ASSERT_TRUE(PoolLast(connection, "main", last).Ok());
    EXPECT_EQ(last, 1999);
    EXPECT_EQ(Query(connection, "SELECT count(*) FROM serial_pool").Text(0, 0), "2");
}

TEST_F(SerialPoolsTest, LeasesFromTheLowestFreeNumberUntilSpent) {
    Connection connection = WithTables();
    ASSERT_TRUE(AddPool(connection, "main", 100, 124).Ok());
    const struct {
        std::int64_t count;
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> last;
    } steps[] = {
        {10, 100, 109},
        {1, 110, 110},
        {20, 111, 124},  // fewer than asked for: what is left
        {5, std::nullopt, std::nullopt},
        {1, std::nullopt, std::nullopt},
    };
    for (const auto& step : steps) {
        const Leasing leasing = TakeLease(connection, "main", "line-1", step.count);
        ASSERT_TRUE(leasing.answer.Ok()) << leasing.answer.reason;
        EXPECT_EQ(leasing.Spent(), !step.first);
        if (leasing.lease) {
            EXPECT_EQ(leasing.lease->first, step.first);
            EXPECT_EQ(leasing.lease->last, step.last);
        }
    }
    const Rows leases = Query(connection, "SELECT station, first_number, last_number FROM serial_lease ORDER BY id");
    ASSERT_EQ(leases.Count(), 3u);
    EXPECT_EQ(leases.Text(2, 0), "line-1");
    EXPECT_EQ(leases.Text(2, 1), "111");
    EXPECT_EQ(leases.Text(2, 2), "124");
}

TEST_F(SerialPoolsTest, AnUnknownPoolOrNoNumbersAreRefused) {
    Connection connection = WithTables();
    ASSERT_TRUE(AddPool(connection, "main", 1, 10).Ok());
    const Leasing unknown = TakeLease(connection, "Main", "line-1", 5);
    EXPECT_EQ(unknown.answer.outcome, Outcome::Refused);
    EXPECT_EQ(unknown.answer.reason, "no serial pool Main");
    EXPECT_FALSE(unknown.lease);
    EXPECT_FALSE(unknown.Spent());
    const Leasing none = TakeLease(connection, "main", "line-1", 0);
    EXPECT_EQ(none.answer.outcome, Outcome::Refused);
    std::int64_t last = -1;
    const Answer noLast = PoolLast(connection, "Main", last);
    EXPECT_EQ(noLast.outcome, Outcome::Refused);
    EXPECT_EQ(noLast.reason, "no serial pool Main");
    EXPECT_EQ(last, -1);
    // Nothing was leased by any of them.
    EXPECT_EQ(Query(connection, "SELECT count(*) FROM serial_lease").Text(0, 0), "0");
}

// Stations leasing from one pool at the same time, each over its own
// connection, until it is spent: every number goes to one station only,
// and none past the pool's last.
TEST_F(SerialPoolsTest, StationsLeasingAtOnceNeverShareANumber) {
    constexpr std::int64_t kFirst = 5000;
    constexpr std::int64_t kLast = 5999;
    {
        Connection connection = WithTables();
        ASSERT_TRUE(AddPool(connection, "shared", kFirst, kLast).Ok());
    }
    constexpr int kStations = 3;
    std::vector<Lease> leases[kStations];
    std::vector<std::string> failures[kStations];
    {
        std::latch connected(kStations);
        std::vector<std::jthread> stations;
        for (int s = 0; s < kStations; ++s) {
            stations.emplace_back([this, s, &leases, &failures, &connected] {
                Connection connection = Connected();
                // All connected before the first lease, so that they lease at once.
                connected.arrive_and_wait();
                for (;;) {
                    // Blocks of different sizes, so that the last ones do not fit.
                    const Leasing leasing = TakeLease(connection, "shared", "line-" + std::to_string(s), 7 + s * 6);
                    if (!leasing.answer.Ok()) failures[s].push_back(leasing.answer.reason);
                    if (!leasing.lease) break;
                    leases[s].push_back(*leasing.lease);
                }
            });
        }
    }
    std::vector<Lease> all;
    for (int s = 0; s < kStations; ++s) {
        EXPECT_TRUE(failures[s].empty()) << failures[s].front();
        all.insert(all.end(), leases[s].begin(), leases[s].end());
    }
    std::sort(all.begin(), all.end(), [](const Lease& a, const Lease& b) { return a.first < b.first; });
    ASSERT_FALSE(all.empty());
    // One after another without a gap or an overlap, from the first number to the last.
    EXPECT_EQ(all.front().first, kFirst);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].first, all[i - 1].last + 1);
    EXPECT_EQ(all.back().last, kLast);
    Connection connection = Connected();
    EXPECT_EQ(Query(connection, "SELECT sum(last_number - first_number + 1) FROM serial_lease").Text(0, 0),
              std::to_string(kLast - kFirst + 1));
}

}  // namespace
}  // namespace veltra::database
