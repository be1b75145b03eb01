// veltra-records as its users start it, against the test server: its exit
// codes, what it prints, and a password it never shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/TestServer.h"
#include "support/ChildProgram.h"

namespace veltra::recordtool {
namespace {

using namespace std::chrono_literals;
using testing::ChildProgram;
using testing::DatabaseTest;

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

// Starts the built veltra-records with args, waits up to a minute for it to end, and keeps its
// exit code and both output streams.
Ran RunRecords(const std::vector<std::string>& args) {
    ChildProgram child(VELTRA_RECORDS_PROGRAM, args);
    Ran ran;
    ran.exit = child.Finish(60s);
    ran.out = child.Output();
    ran.err = child.ErrorOutput();
    return ran;
}

class RecordsProgramTest : public DatabaseTest {};

TEST_F(RecordsProgramTest, SetsUpAddsPoolsAndReports) {
    const std::string db = Conninfo();
    // Before setup the tables are missing: no database to work with yet.
    const Ran early = RunRecords({"--db", db, "report"});
    // Exit 5 before setup; the error names the remedy and repeats the connection string with its
    // password masked as five asterisks.
    EXPECT_EQ(early.exit, 5);
    EXPECT_NE(early.err.find("no schema: run veltra-records setup"), std::string::npos) << early.err;
    EXPECT_NE(early.err.find("password=*****"), std::string::npos) << early.err;

    // Setup runs twice and must end with 0 both times, so it can be repeated on a database that
    // already has its tables.
    for (int i = 0; i < 2; ++i) {
        const Ran setup = RunRecords({"--db", db, "setup"});
        EXPECT_EQ(setup.exit, 0) << setup.err;
    }
    const Ran added = RunRecords({"--db=" + db, "add-pool", "Linie 'Süd'", "1000", "1999"});
    EXPECT_EQ(added.exit, 0) << added.err;
    // A second pool of the same name ends with exit 1 and this one line, though its range differs
    // from the first.
    const Ran twice = RunRecords({"--db", db, "add-pool", "Linie 'Süd'", "5", "6"});
    EXPECT_EQ(twice.exit, 1);
    EXPECT_EQ(twice.err, "veltra-records: pool Linie 'Süd' exists\n");

    const Ran report = RunRecords({"--db", db, "report", "--since", "2026-03-01"});
    EXPECT_EQ(report.exit, 0) << report.err;
    // On a fresh database the report has no device rows since the day given, and the new pool
    // shows all 1000 numbers free; the pool name's width sets the first column.
    EXPECT_EQ(report.out,
              "No devices recorded since 2026-03-01.\n"
              "\n"
              "pool         first  last  used  void  leased  free\n"
              "Linie 'Süd'   1000  1999     0     0       0  1000\n");
    EXPECT_EQ(report.err, "");
}

TEST_F(RecordsProgramTest, AWrongPasswordEndsWithFiveAndIsNeverShown) {
    const std::string password = "N0t-The-Pa55'word";
    // Inside the quoted conninfo value the backslash escapes the quote, so the server is sent the
    // password exactly as written above.
    const Ran ran = RunRecords({"--db", Conninfo() + " password='N0t-The-Pa55\\'word'", "setup"});
    EXPECT_EQ(ran.exit, 5);
    EXPECT_NE(ran.err.find("password authentication failed"), std::string::npos) << ran.err;
    // Neither output may hold the password or its first part.
    for (const std::string& text : {ran.out, ran.err}) {
        EXPECT_EQ(text.find(password), std::string::npos) << text;
        EXPECT_EQ(text.find("N0t-The"), std::string::npos) << text;
        EXPECT_EQ(text.find("Pa55-w0rd"), std::string::npos) << text;
    }
}

// The command line is read before any connection: no server needed.
TEST(RecordsProgram, RefusesABadCommandLineWithSixtyFour) {
    // Each is refused before any connection is tried, since host=nowhere is never reached, with
    // exit 64, a pointer to --help on stderr and nothing on stdout; ship with --since is among
    // them.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"--db", "host=nowhere", "add-pool", "main", "10", "9"},
             std::vector<std::string>{"--db", "host=nowhere", "add-pool", "main", "-1", "9"},
             std::vector<std::string>{"setup"},
             std::vector<std::string>{"--db", "host=nowhere", "ship", "--since", "2026-01-01"},
         }) {
        SCOPED_TRACE(args.back());
        const Ran ran = RunRecords(args);
        EXPECT_EQ(ran.exit, 64);
        EXPECT_NE(ran.err.find("(--help lists the commands and options)"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.out, "");
    }
}

}  // namespace
}  // namespace veltra::recordtool
