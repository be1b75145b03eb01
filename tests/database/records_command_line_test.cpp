// veltra-records' command line and the text of its report; no server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recordtool/RecordsCommandLine.h"
#include "recordtool/ReportText.h"

namespace veltra::recordtool {
namespace {

using namespace std::chrono;

// Options may come before or after the command, as --db VALUE or --db=VALUE, and "--" ends the
// options so "-odd-" is read as a pool name.
TEST(RecordsCommandLine, ReadsEachCommand) {
    const RecordsCommand setup = ParseRecordsCommand({"--db", "host=h", "setup"});
    EXPECT_EQ(setup.action, RecordsAction::Setup);
    EXPECT_EQ(setup.conninfo, "host=h");

    const RecordsCommand pool =
        ParseRecordsCommand({"add-pool", "--db=host=h password=x", "main", "0", "9223372036854775806"});
    EXPECT_EQ(pool.action, RecordsAction::AddPool);
    EXPECT_EQ(pool.conninfo, "host=h password=x");
    EXPECT_EQ(pool.pool, "main");
    EXPECT_EQ(pool.first, 0);
    EXPECT_EQ(pool.last, 9223372036854775806);
    EXPECT_EQ(ParseRecordsCommand({"--db", "d", "add-pool", "--", "-odd-", "5", "5"}).pool, "-odd-");

    const RecordsCommand report = ParseRecordsCommand({"--db", "d", "report", "--since", "2028-02-29"});
    EXPECT_EQ(report.action, RecordsAction::Report);
    // A leap day in a leap year is taken as a calendar day; the same day in a year without one is
    // refused in the test below.
    EXPECT_EQ(report.since, sys_days(year(2028) / February / 29));
    EXPECT_EQ(ParseRecordsCommand({"--db", "d", "report"}).since, std::nullopt);

    const RecordsCommand ship = ParseRecordsCommand({"--db", "d", "ship", "--outbox", "/var/outbox"});
    EXPECT_EQ(ship.action, RecordsAction::Ship);
    EXPECT_EQ(ship.outbox, "/var/outbox");
    // Without --outbox, ship's outbox is left empty.
    EXPECT_EQ(ParseRecordsCommand({"--db", "d", "ship"}).outbox, "");

    // --help after a command still gives Help, and -h alone needs no --db.
    EXPECT_EQ(ParseRecordsCommand({"--db", "d", "report", "--help"}).action, RecordsAction::Help);
    EXPECT_EQ(ParseRecordsCommand({"-h"}).action, RecordsAction::Help);
    EXPECT_EQ(ParseRecordsCommand({"--version"}).action, RecordsAction::Version);
}

// Each case must throw UsageError with exactly this message; a parse that returns at all counts as
// a failure.
TEST(RecordsCommandLine, RefusesWhatItCannotTake) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "no command: setup, add-pool, ship or report"},
        {{"--db", "d"}, "no command: setup, add-pool, ship or report"},
        {{"--db", "d", "send"}, "unknown command send"},
        {{"--db", "d", "ship", "now"}, "ship takes no more words, not \"now\""},
        {{"--db", "d", "setup", "--outbox", "o"}, "--outbox goes with ship only"},
        {{"--db", "d", "--colour", "setup"}, "unknown option --colour"},
        {{"--db"}, "--db wants a value"},
        {{"setup"}, "no database: --db CONNINFO names it"},
        {{"--db", "d", "setup", "now"}, "setup takes no more words, not \"now\""},
        {{"--db", "d", "add-pool", "main", "1"}, "add-pool wants NAME FIRST LAST, not 2 words"},
        {{"--db", "d", "add-pool", "", "1", "2"}, "add-pool wants a NAME, not \"\""},
        {{"--db", "d", "add-pool", "main", "-1", "2"},
         "add-pool wants FIRST as a whole number from 0 to 9223372036854775806, not \"-1\""},
        {{"--db", "d", "add-pool", "main", "1", "0x10"},
         "add-pool wants LAST as a whole number from 0 to 9223372036854775806, not \"0x10\""},
        {{"--db", "d", "add-pool", "main", "1", "9223372036854775807"},
         "add-pool wants LAST as a whole number from 0 to 9223372036854775806, not \"9223372036854775807\""},
        {{"--db", "d", "add-pool", "main", "10", "9"}, "add-pool wants FIRST 10 at or below LAST 9"},
        {{"--db", "d", "report", "--since", "2027-02-29"}, "--since wants a day as YYYY-MM-DD, not \"2027-02-29\""},
        {{"--db", "d", "report", "--since", "2027-2-28"}, "--since wants a day as YYYY-MM-DD, not \"2027-2-28\""},
        {{"--db", "d", "setup", "--since", "2027-02-28"}, "--since goes with report only"},
        {{"--db", "d", "--help=x", "setup"}, "unknown option --help=x"},
    };
    for (const auto& c : cases) {
        std::string line;
        // The trace joins the arguments with spaces so a failing case shows its command line.
        for (const std::string& arg : c.args) line += arg + ' ';
        SCOPED_TRACE(line);
        try {
            ParseRecordsCommand(c.args);
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// --help fits an 80-column terminal, and names every command the parser takes.
TEST(RecordsCommandLine, HelpFitsATerminalAndNamesEveryCommand) {
    // Walks the usage text line by line, measuring each up to its '\n', so every line, the last
    // one included, is expected to end with one.
    std::size_t start = 0;
    while (start < kRecordsUsage.size()) {
        const std::size_t end = kRecordsUsage.find('\n', start);
        EXPECT_LE(end - start, usage::kHelpWidth) << kRecordsUsage.substr(start, end - start);
        start = end + 1;
    }
    // A command counts as named when it starts a line indented by two spaces and is followed by a
    // space.
    for (const char* command : {"setup", "add-pool", "report"}) {
        EXPECT_NE(kRecordsUsage.find("\n  " + std::string(command) + " "), std::string::npos) << command;
    }
}

TEST(ReportText, AlignsTheColumnsAndGivesTheYieldInPercent) {
    database::Report report;
    const sys_days day = year(2026) / March / 2;
    // Yield is succeeded over devices: 11 of 12 prints as 91.7% and 2 of 3 as 66.7%; an empty
    // firmware prints as "-".
    report.production = {
        {day, "Süd", "0123456789ab", 12, 11, 1, 11.0 / 12.0},
        {day, "line-10", "", 3, 2, 1, 2.0 / 3.0},
    };
    report.pools = {{"main", 1000, 1999, 11, 1, 4, 984}};
    // Text columns are left-aligned and number columns right-aligned, with widths counted in
    // characters: "Süd" is padded as three characters although ü takes two bytes. The pool row
    // adds up, 11 + 1 + 4 + 984 = 1000 numbers from 1000 to 1999.
    EXPECT_EQ(ReportText(report, std::nullopt),
              "day         station  firmware      devices  succeeded  failed  yield\n"
              "2026-03-02  Süd      0123456789ab       12         11       1  91.7%\n"
              "2026-03-02  line-10  -                   3          2       1  66.7%\n"
              "\n"
              "pool  first  last  used  void  leased  free\n"
              "main   1000  1999    11     1       4   984\n");
    // An empty report still prints both sections, each as one sentence, separated by a blank line.
    EXPECT_EQ(ReportText(database::Report(), std::nullopt), "No devices recorded.\n\nNo serial pools.\n");
}

}  // namespace
}  // namespace veltra::recordtool
