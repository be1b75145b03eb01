// The parts of veltra-load that need no device: its progress line, and how
// its operator writes what the window would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/CommandLine.h"
#include "terminal/ProgressLine.h"
#include "terminal/TerminalOperator.h"

namespace veltra::terminal {
namespace {

using namespace std::chrono_literals;

TEST(LoadProgressLine, ShowsBarPercentBytesRateAndTimeLeft) {
    struct Case {
        std::int64_t done;
        std::int64_t total;
        std::chrono::duration<double> elapsed;
        std::string line;
    };
    const Case cases[] = {
        {0, 1024, 0s, "[--------------------]   0%  0 of 1024 Bytes  -- B/s  --:-- left"},
        {512, 1024, 500ms, "[##########----------]  50%  512 of 1024 Bytes  1.0 kB/s  0:01 left"},
        {100, 4000, 1s, "[--------------------]   2%  100 of 4000 Bytes  100 B/s  0:39 left"},
        {1024, 1024, 2s, "[####################] 100%  1024 of 1024 Bytes  512 B/s  0:00 left"},
        // The closing block carries fewer file bytes than 64: the bar ends full, not past it.
        {1088, 1024, 2s, "[####################] 100%  1024 of 1024 Bytes  512 B/s  0:00 left"},
        {1000, 3601000, 1s, "[--------------------]   0%  1000 of 3601000 Bytes  1.0 kB/s  1:00:00 left"},
    };
    // Each case checks the progress line's fields. At 512 of 1024 bytes in 500 ms the rate is 1024
    // B/s, shown as 1.0 kB/s. At 100 of 4000 the 2.5% shows as 2%, with no bar mark, and the 3900
    // bytes left at 100 B/s take 0:39. With zero elapsed the rate and the time are dashes. At 1088
    // of 1024 the count is held at the total, so the rate is 1024 / 2 = 512 B/s and not 544.
    for (const Case& c : cases) EXPECT_EQ(ProgressLine(c.done, c.total, c.elapsed), c.line);
    // A line of at most 79 characters leaves the cursor inside an 80-column row, so a
    // carriage-return redraw stays on one line.
    EXPECT_LE(ProgressLine(12345, 98765432, 3s).size(), 79u) << "fits an 80-column terminal";
}

// The last argument is the seconds left, and a negative value shows as dashes. There is no rate
// field. The 9.2 seconds left show as 0:10, so part seconds round up.
TEST(LoadProgressLine, CountsRecordsForTheRomBootloader) {
    EXPECT_EQ(RecordsLine(0, 224, "written", -1.0), "[--------------------]   0%  0 of 224 records written  --:-- left");
    EXPECT_EQ(RecordsLine(112, 224, "written", 9.2), "[##########----------]  50%  112 of 224 records written  0:10 left");
    EXPECT_EQ(RecordsLine(224, 224, "read back", 0.0),
              "[####################] 100%  224 of 224 records read back  0:00 left");
}

// Captures what the operator writes to standard output and standard error, so each test can
// compare them separately.
struct Screen {
    std::ostringstream out;
    std::ostringstream err;
};

// A download's calls as the core makes them, with a box between two blocks.
void PlayDownload(TerminalOperator& op) {
    op.EchoStatusLines(true);
    op.SetProgressMaximum(150);
    op.SetStatusLine("Downloading");
    op.SetProgressValue(64);
    op.SetProgressValue(128);
    op.ShowMessage({"first line\nsecond line", MessageIcon::Warning, {}});
    op.SetProgressValue(150);
    op.SetStatusLine("Successful - 192 Bytes");
}

// On a pipe, record counts and Normal-verbosity traffic write nothing, and only the concluding
// line appears. On a terminal, every count starts with a carriage return. The first count of a
// kind has no time left yet.
TEST(LoadTerminalOutput, TheRecordsOfARomRunAreCountedInPlaceThenClosed) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        Screen screen;
        TerminalOperator op(screen.out, screen.err, terminal, Verbosity::Normal);
        op.SetTrafficLog("Running !  Ok!     ");
        op.ShowRecords("written", 1, 2);
        op.ShowRecords("written", 2, 2);
        op.ShowRecords("read back", 1, 2);
        op.Conclude("-----Succefull------");
        const std::string out = screen.out.str();
        if (!terminal) {
            EXPECT_EQ(out, "-----Succefull------\n");
            continue;
        }
        EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 3) << out;
        // Passing position 0 to rfind tests whether the output starts with this text.
        EXPECT_EQ(out.rfind("\r[##########----------]  50%  1 of 2 records written  --:-- left", 0), 0u) << out;
        EXPECT_NE(out.find("\r[####################] 100%  2 of 2 records written  0:00 left"), std::string::npos) << out;
        // A new kind of record starts a line and a time of its own.
        EXPECT_NE(out.find("\n\r[##########----------]  50%  1 of 2 records read back  --:-- left"), std::string::npos)
            << out;
        // Conclude first ends the open progress line with a newline, then prints its own line.
        EXPECT_TRUE(out.ends_with(" left\n-----Succefull------\n")) << out;
    }
}

// PlayDownload's values 64, 128 and 150 of 150 draw as 42%, 85% and 100%, one carriage return
// each. The echoed status line comes before the first draw.
TEST(LoadTerminalOutput, OnATerminalTheProgressLineIsRedrawnInPlace) {
    Screen screen;
    TerminalOperator op(screen.out, screen.err, true, Verbosity::Normal);
    PlayDownload(op);
    const std::string out = screen.out.str();
    EXPECT_EQ(out.rfind("Downloading\n\r[", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 3) << out;
    // The box ends the progress line on the screen; the next value starts a new one.
    EXPECT_NE(out.find(" 85%  128 of 150 Bytes"), std::string::npos) << out;
    // The value drawn after the box starts on a fresh line, so the box's output does not overwrite
    // a half-drawn bar.
    EXPECT_NE(out.find("\n\r[####################] 100%  150 of 150 Bytes"), std::string::npos) << out;
    const std::string closing = " left\nSuccessful - 192 Bytes\n";
    // std::min keeps substr in range when the output is shorter than the expected ending.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), closing.size())), closing) << out;
    // A box's line breaks are joined with a dash, so it fits on one stderr line.
    EXPECT_EQ(screen.err.str(), "first line — second line\n");
}

// Off a terminal, progress values print nothing. With Normal verbosity the echoed status lines
// still print, then Conclude's line. With Quiet, only Conclude's line prints. On a terminal, Quiet
// suppresses even the status lines.
TEST(LoadTerminalOutput, ElsewhereOnlyPlainLines) {
    for (const Verbosity verbosity : {Verbosity::Normal, Verbosity::Quiet}) {
        Screen screen;
        TerminalOperator op(screen.out, screen.err, false, verbosity);
        PlayDownload(op);
        op.Conclude("Successful - 192 Bytes");
        const bool quiet = verbosity == Verbosity::Quiet;
        EXPECT_EQ(screen.out.str(), quiet ? "Successful - 192 Bytes\n"
                                          : "Downloading\nSuccessful - 192 Bytes\nSuccessful - 192 Bytes\n");
        EXPECT_EQ(screen.err.str(), "first line — second line\n") << "boxes are shown also with --quiet";
    }
    Screen quietTerminal;
    TerminalOperator op(quietTerminal.out, quietTerminal.err, true, Verbosity::Quiet);
    PlayDownload(op);
    EXPECT_EQ(quietTerminal.out.str(), "") << "--quiet draws no progress line";
}

// With Verbose, trailing spaces are trimmed. A run of line breaks, together with the space before
// it, becomes a single dash separator, and other bytes pass unchanged. ReplyBox returns the text
// as it was set.
TEST(LoadTerminalOutput, VerboseShowsTheTrafficBoxesOneLineEach) {
    Screen screen;
    TerminalOperator op(screen.out, screen.err, false, Verbosity::Verbose);
    op.SetTrafficLog("Running!  ");
    op.SetTrafficLog("A5 70 \r\n\r\n\xC2\xA5p");
    op.SetReplyBox("55 70 41 D ,");
    EXPECT_EQ(screen.out.str(), "traffic: Running!\ntraffic: A5 70 — \xC2\xA5p\nreply: 55 70 41 D ,\n");
    EXPECT_EQ(op.ReplyBox(), "55 70 41 D ,");

    Screen normal;
    TerminalOperator quieter(normal.out, normal.err, false, Verbosity::Normal);
    quieter.SetTrafficLog("A5 70 \r\n\r\n\xC2\xA5p");
    EXPECT_EQ(normal.out.str(), "");
}

// No question is put to anyone. The file question returns the preset answer. The retry question is
// written to stderr with the answer no, and returns false. A titled message is prefixed with its
// title, and its trailing line break is dropped.
TEST(LoadTerminalOutput, QuestionsAreAnsweredWithoutAsking) {
    Screen screen;
    TerminalOperator op(screen.out, screen.err, false, Verbosity::Normal);
    op.SetFileAnswer("/fw/dev.bin");
    EXPECT_EQ(op.AskOpenFileName("Open", "All Files (*)"), "/fw/dev.bin");
    EXPECT_FALSE(op.AskRetry("No answer from device. Keep waiting?"));
    op.ShowMessage({"Bad\r\n", MessageIcon::Critical, "Error#2"});
    EXPECT_EQ(screen.err.str(), "No answer from device. Keep waiting? — no\nError#2: Bad\n");
    EXPECT_EQ(screen.out.str(), "");
}

}  // namespace
}  // namespace veltra::terminal
