// The tables: set up once or again, several setups at once, and the check
// that a program makes before it uses them.
#include <gtest/gtest.h>

#include <thread>

#include "database/Schema.h"
#include "database/SerialPools.h"
#include "database/TestServer.h"

namespace veltra::database {
namespace {

using testing::DatabaseTest;
using testing::Query;

// The fixture adds nothing of its own: Connected() gives a connection with no schema, as the
// refused check below shows, and WithTables() gives one whose tables are already set up.
class SchemaTest : public DatabaseTest {};

// One setup makes the check pass; a second over a database that already holds a pool must also
// succeed, keep that pool's row and leave the stored version at kSchemaVersion.
TEST_F(SchemaTest, SetUpAgainChangesNothing) {
    Connection connection = Connected();
    const Answer missing = CheckSchema(connection);
    EXPECT_EQ(missing.outcome, Outcome::Refused);
    EXPECT_EQ(missing.reason, "no schema: run veltra-records setup");

    ASSERT_TRUE(SetUpSchema(connection).Ok());
    EXPECT_TRUE(CheckSchema(connection).Ok());
    // The pool is added between the two setups, so that a second setup that emptied or remade
    // serial_pool would show in the count of 1 below.
    ASSERT_TRUE(AddPool(connection, "kept", 1, 10).Ok());
    const Answer again = SetUpSchema(connection);
    EXPECT_TRUE(again.Ok()) << again.reason;
    EXPECT_TRUE(CheckSchema(connection).Ok());
    EXPECT_EQ(Query(connection, "SELECT count(*) FROM serial_pool").Text(0, 0), "1");
    EXPECT_EQ(Query(connection, "SELECT version FROM veltra_schema").Text(0, 0), std::to_string(kSchemaVersion));
}

TEST_F(SchemaTest, AnOlderVersionIsRefusedUntilSetUpBringsItUp) {
    Connection connection = WithTables();
    // Version 0 makes the tables look older than this program, although every table is in fact
    // there.
    Query(connection, "UPDATE veltra_schema SET version = 0");
    const Answer old = CheckSchema(connection);
    EXPECT_EQ(old.outcome, Outcome::Refused);
    EXPECT_EQ(old.reason,
              "schema version 0 is older than " + std::to_string(kSchemaVersion) + ": run veltra-records setup");
    // The steps meet their own tables there already.
    const Answer upgraded = SetUpSchema(connection);
    EXPECT_TRUE(upgraded.Ok()) << upgraded.reason;
    EXPECT_TRUE(CheckSchema(connection).Ok());
}

TEST_F(SchemaTest, ANewerVersionIsLeftAlone) {
    Connection connection = WithTables();
    // The newer version is worked out in SQL from kSchemaVersion, sent as a text parameter and
    // cast to int.
    Query(connection, "UPDATE veltra_schema SET version = $1::int + 1", {std::to_string(kSchemaVersion)});
    for (const Answer& answer : {CheckSchema(connection), SetUpSchema(connection)}) {
        EXPECT_EQ(answer.outcome, Outcome::Refused);
        EXPECT_NE(answer.reason.find("is newer than this program's"), std::string::npos) << answer.reason;
    }
    EXPECT_EQ(Query(connection, "SELECT version FROM veltra_schema").Integer(0, 0), kSchemaVersion + 1);
}

// Stations started together each run the setup: the second waits for the
// first instead of failing on tables half made.
TEST_F(SchemaTest, SetupsAtOnceAllGoThrough) {
    constexpr int kSetups = 4;
    Answer answers[kSetups];
    {
        // The jthreads join when this vector leaves the block, so every answer is written before
        // the loop below reads it.
        std::vector<std::jthread> setups;
        for (Answer& answer : answers) {
            setups.emplace_back([this, &answer] {
                // Each setup gets a connection of its own, so the four reach the server as
                // separate sessions.
                Connection connection = Connected();
                answer = SetUpSchema(connection);
            });
        }
    }
    for (const Answer& answer : answers) EXPECT_TRUE(answer.Ok()) << answer.reason;
    Connection connection = Connected();
    EXPECT_TRUE(CheckSchema(connection).Ok());
}

}  // namespace
}  // namespace veltra::database
