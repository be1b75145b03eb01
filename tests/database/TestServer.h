#pragma once
// The PostgreSQL server of scripts/pg-cluster.sh, as its env file names it,
// and a database of its own for each test: made through the superuser's
// connection and dropped at the end with whatever connections are left, so
// that the tests can run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "database/Connection.h"
#include "database/Schema.h"

namespace veltra::testing {

using namespace std::chrono_literals;

struct TestServer {
    std::string conninfo;  // VELTRA_TEST_PG: a role that may create databases, over TCP, as key=value words
    std::string admin;     // VELTRA_TEST_PG_ADMIN: the superuser
    std::string ctl;       // VELTRA_TEST_PG_CTL: stops and starts the server; empty when not given
};

inline std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// The server the environment names; nothing when it names none.
inline std::optional<TestServer> ServerOfEnvironment() {
    TestServer server{Environment("VELTRA_TEST_PG"), Environment("VELTRA_TEST_PG_ADMIN"),
                      Environment("VELTRA_TEST_PG_CTL")};
    if (server.conninfo.empty() || server.admin.empty()) return std::nullopt;
    return server;
}

// With VELTRA_TEST_PG_REQUIRED=1 (scripts/test.sh) a test without its server
// fails instead of being skipped.
inline bool ServerRequired() { return Environment("VELTRA_TEST_PG_REQUIRED") == "1"; }

inline database::Connection Open(const std::string& conninfo) {
    database::Connection connection;
    const database::Answer answer = database::Connect(conninfo, 10s, connection);
    EXPECT_TRUE(answer.Ok()) << answer.reason;
    return connection;
}

// Runs one statement, expecting it to go through; its rows.
inline database::Rows Query(database::Connection& connection, const std::string& sql,
                            const database::Parameters& parameters = {}) {
    database::Rows rows;
    const database::Answer answer = connection.Execute(sql, parameters, &rows);
    EXPECT_TRUE(answer.Ok()) << sql << ": " << answer.reason;
    return rows;
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = ServerOfEnvironment();
        if (!server_) {
            if (ServerRequired())
                FAIL() << "VELTRA_TEST_PG_REQUIRED=1 but VELTRA_TEST_PG and VELTRA_TEST_PG_ADMIN are not set";
            GTEST_SKIP() << "no test server: scripts/pg-cluster.sh start, then source the env file it names";
        }
        std::random_device random;
        name_ = "veltra_test_" + std::to_string(random()) + std::to_string(random());
        // The test's role owns its database, and so may make tables in it.
        database::Connection role = Open(server_->conninfo);
        ASSERT_TRUE(role.IsOpen());
        const std::string owner = Query(role, "SELECT quote_ident(current_user)").Text(0, 0);
        database::Connection admin = Open(server_->admin);
        ASSERT_TRUE(admin.IsOpen());
        Query(admin, "CREATE DATABASE " + name_ + " OWNER " + owner);
        made_ = !HasFailure();
    }

    void TearDown() override {
        if (!made_) return;
        database::Connection admin = Open(server_->admin);
        Query(admin, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }

    const TestServer& Server() const { return *server_; }
    const std::string& Name() const { return name_; }

    // The test's database as the test's role; a word added after it
    // replaces the one it has.
    std::string Conninfo() const { return server_->conninfo + " dbname=" + name_; }

    // The superuser on the test's database.
    std::string AdminConninfo() const { return server_->admin + " dbname=" + name_; }

    database::Connection Connected() { return Open(Conninfo()); }

    // A connection to the test's database with the tables set up.
    database::Connection WithTables() {
        database::Connection connection = Connected();
        const database::Answer answer = database::SetUpSchema(connection);
        EXPECT_TRUE(answer.Ok()) << answer.reason;
        return connection;
    }

private:
    std::optional<TestServer> server_;
    std::string name_;
    bool made_ = false;
};

}  // namespace veltra::testing
