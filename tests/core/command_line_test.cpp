// The command lines of veltra-load and veltra-sim, and what they tell of
// their use: --help and the manual pages made from their tables of options.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "sim/CommandLine.h"
#include "support/ChildProgram.h"
#include "support/TempFolder.h"
#include "terminal/CommandLine.h"
#include "usage/Usage.h"

namespace veltra::terminal {
namespace {

using namespace std::chrono_literals;
using production::Operation;

// The first line, a FILE alone, shows the defaults the other lines are read against: port COM1:, a
// 30-second wait, normal verbosity, no loop, and (further down) a download at 19200 baud with no
// log and a 30-second reconnect.
TEST(LoadCommandLine, TakesTheOptionsInEitherForm) {
    const LoadCommand plain = ParseLoadCommand({"fw.bin"});
    EXPECT_EQ(plain.action, Action::Download);
    EXPECT_EQ(plain.ports, std::vector<std::string>{"COM1:"});
    EXPECT_EQ(plain.line.wait, 30s);
    EXPECT_EQ(plain.verbosity, Verbosity::Normal);
    EXPECT_FALSE(plain.loop);
    EXPECT_EQ(plain.line.file, "fw.bin");

    // Each option here takes its value as the next word; the `joined` line after it gives values
    // with '=', so both forms are read.
    const LoadCommand full = ParseLoadCommand({"--port", "/dev/pts/3", "--wait", "5", "--quiet", "--loop", "fw.bin"});
    EXPECT_EQ(full.ports, std::vector<std::string>{"/dev/pts/3"});
    EXPECT_EQ(full.line.wait, 5s);
    EXPECT_EQ(full.verbosity, Verbosity::Quiet);
    EXPECT_TRUE(full.loop);

    const LoadCommand joined = ParseLoadCommand({"--port=ttyUSB0", "--wait=7", "--verbose", "fw.bin"});
    EXPECT_EQ(joined.ports, std::vector<std::string>{"ttyUSB0"});

    // Several ports, in the order given, replace the default.
    const LoadCommand station =
        ParseLoadCommand({"--loop", "--port", "ttyUSB0", "--port=ttyUSB1", "--port", "COM2:", "fw.bin"});
    EXPECT_EQ(station.ports, (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "COM2:"}));
    // These two lines check the `joined` command of the '=' form, although they stand after the
    // station's ports.
    EXPECT_EQ(joined.line.wait, 7s);
    EXPECT_EQ(joined.verbosity, Verbosity::Verbose);

    // After "--" a word that looks like an option is taken as the FILE; "-" alone is a FILE name
    // too, not an option.
    EXPECT_EQ(ParseLoadCommand({"--", "--odd-name"}).line.file, "--odd-name");
    EXPECT_EQ(ParseLoadCommand({"-"}).line.file, "-");
    EXPECT_EQ(ParseLoadCommand({"--list"}).action, Action::List);
    EXPECT_EQ(ParseLoadCommand({"--port", "COM3:", "--test-block"}).action, Action::TestBlock);
    // --help after a FILE still makes the action Help, not Download.
    EXPECT_EQ(ParseLoadCommand({"fw.bin", "--help"}).action, Action::Help);
    EXPECT_EQ(plain.line.operation, Operation::Download);
    EXPECT_EQ(plain.line.baud, 19200);

    // --rom makes the operation Rom and allows --eeprom, --verify and --baud, which a plain
    // download refuses (see the next test).
    const LoadCommand rom = ParseLoadCommand({"--rom", "--eeprom", "--verify", "--baud=115200", "fw.bin"});
    EXPECT_EQ(rom.action, Action::Download);
    EXPECT_EQ(rom.line.operation, Operation::Rom);
    EXPECT_TRUE(rom.line.eeprom && rom.line.verify);
    EXPECT_EQ(rom.line.baud, 115200);
    EXPECT_EQ(rom.line.file, "fw.bin");
    EXPECT_EQ(ParseLoadCommand({"--rom", "--baud", "9600", "fw.bin"}).line.baud, 9600);

    const LoadCommand service =
        ParseLoadCommand({"--rom", "--loop", "--chip-id", "0x48CD:12", "--keep-eeprom", "--backup-dir=kept", "fw.bin"});
    // The chip id "0x48CD:12" is split at the colon into an address and a length; the next line
    // shows the address may be decimal too: 18637 is 0x48CD.
    EXPECT_TRUE(service.loop && service.line.keepEeprom);
    EXPECT_EQ(service.line.chipIdAddress, 0x48CDu);
    EXPECT_EQ(service.line.chipIdLength, 12u);
    EXPECT_EQ(service.line.backupDir, "kept");
    EXPECT_EQ(ParseLoadCommand({"--rom", "--chip-id=18637:1", "fw.bin"}).line.chipIdAddress, 18637u);
    // With --restore-eeprom the operation is RestoreEeprom and the option's own value becomes the
    // line's file, with no positional FILE.
    const LoadCommand restore = ParseLoadCommand({"--rom", "--port", "ttyUSB0", "--restore-eeprom", "kept.bin"});
    EXPECT_EQ(restore.line.operation, Operation::RestoreEeprom);
    EXPECT_EQ(restore.line.file, "kept.bin");

    EXPECT_EQ(plain.line.log, "");
    EXPECT_EQ(plain.line.reconnect, 30s);
    // --reconnect takes 0, where --wait refuses it: a reconnect of 0 seconds is a value of its
    // own, not an error.
    EXPECT_EQ(ParseLoadCommand({"--loop", "--reconnect", "0", "fw.bin"}).line.reconnect, 0s);
    EXPECT_EQ(ParseLoadCommand({"--loop", "--reconnect=90", "fw.bin"}).line.reconnect, 90s);
    EXPECT_EQ(ParseLoadCommand({"--log", "run.jsonl", "--loop", "fw.bin"}).line.log, "run.jsonl");
    const LoadCommand romLog = ParseLoadCommand({"--rom", "--log=rom.jsonl", "fw.bin"});
    EXPECT_EQ(romLog.line.log, "rom.jsonl");
    EXPECT_EQ(romLog.line.file, "fw.bin");
}

// Every case must throw a UsageError with exactly its message; a line that parses is reported by
// the message it should have given.
TEST(LoadCommandLine, RefusesWhatItCannotTakeNamingIt) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // "--log a.bin" takes a.bin as the log's value and so leaves no FILE; "--loop=1" shows that a
    // flag joined to a value is an unknown option, not a flag with a value.
    const Case cases[] = {
        {{}, "no FILE to load"},
        {{"a.bin", "b.bin"}, "one FILE at a time, not 2"},
        {{"--port"}, "--port wants a value"},
        {{"--port", "", "a.bin"}, "--port wants a name, not \"\""},
        {{"--wait", "0", "a.bin"}, "--wait wants whole seconds from 1 to 86400, not \"0\""},
        {{"--wait", "1.5", "a.bin"}, "--wait wants whole seconds from 1 to 86400, not \"1.5\""},
        {{"--wait=", "a.bin"}, "--wait wants whole seconds from 1 to 86400, not \"\""},
        {{"--wait", "86401", "a.bin"}, "--wait wants whole seconds from 1 to 86400, not \"86401\""},
        {{"--quiet", "--verbose", "a.bin"}, "--quiet and --verbose cannot go together"},
        {{"--bogus", "a.bin"}, "unknown option --bogus"},
        {{"--loop=1", "a.bin"}, "unknown option --loop=1"},
        {{"--list", "a.bin"}, "--list takes no FILE"},
        {{"--list", "--test-block"}, "--list and --test-block cannot go together"},
        {{"--test-block", "--loop"}, "--loop is for loading a FILE, not with --test-block"},
        {{"--test-block", "--wait", "3"}, "--wait is for loading a FILE, not with --test-block"},
        {{"--list", "--port", "COM3:"}, "--list takes no other option"},
        {{"--baud", "115200", "a.bin"}, "--baud goes with --rom only: the device's loader runs at 19200 baud"},
        {{"--eeprom", "a.bin"}, "--eeprom goes with --rom only"},
        {{"--verify", "a.bin"}, "--verify goes with --rom only"},
        {{"--rom", "--baud", "14400", "a.bin"}, "--baud wants 9600, 19200, 38400, 57600 or 115200, not \"14400\""},
        {{"--rom", "--baud=", "a.bin"}, "--baud wants 9600, 19200, 38400, 57600 or 115200, not \"\""},
        {{"--rom", "--test-block"}, "--test-block and --rom cannot go together"},
        {{"--reconnect", "5", "a.bin"}, "--reconnect goes with --loop only"},
        {{"--loop", "--reconnect", "-1", "a.bin"}, "--reconnect wants whole seconds from 0 to 86400, not \"-1\""},
        {{"--loop", "--reconnect=", "a.bin"}, "--reconnect wants whole seconds from 0 to 86400, not \"\""},
        {{"--list", "--reconnect", "5"}, "--reconnect goes with --loop only"},
        {{"--log", "a.bin"}, "no FILE to load"},
        {{"--log=", "a.bin"}, "--log wants a file name, not \"\""},
        {{"--test-block", "--log", "run.jsonl"}, "--log is for loading a FILE, not with --test-block"},
        {{"--list", "--log", "run.jsonl"}, "--log is for loading a FILE, not with --list"},
        {{"--loop", "--port", "ttyUSB0", "--port", "ttyUSB0", "a.bin"}, "--port ttyUSB0 is given twice"},
        {{"--port", "ttyUSB0", "--port", "ttyUSB1", "a.bin"},
         "several ports go with --loop only: one line of devices on each"},
        {{"--rom", "--port", "ttyUSB0", "--port", "ttyUSB1", "a.bin"},
         "several ports go with --loop only: one line of devices on each"},
        {{"--test-block", "--port", "COM2:", "--port", "COM3:"},
         "several ports go with --loop only: one line of devices on each"},
        {{"--keep-eeprom", "a.bin"}, "--keep-eeprom goes with --rom only"},
        {{"--chip-id", "0x48CD:12", "a.bin"}, "--chip-id goes with --rom only"},
        {{"--restore-eeprom", "b.bin"}, "--restore-eeprom goes with --rom only"},
        {{"--rom", "--keep-eeprom", "--eeprom", "a.bin"},
         "--keep-eeprom and --eeprom cannot go together: one keeps the device's EEPROM, the other writes the "
         "image's over it"},
        {{"--rom", "--backup-dir", "/tmp", "a.bin"}, "--backup-dir goes with --keep-eeprom only"},
        {{"--rom", "--chip-id", "0x48CD", "a.bin"},
         "--chip-id wants ADDR:LEN, such as 0x48CD:12 (LEN 1 to 256), not \"0x48CD\""},
        {{"--rom", "--chip-id=0x48CD:0", "a.bin"},
         "--chip-id wants ADDR:LEN, such as 0x48CD:12 (LEN 1 to 256), not \"0x48CD:0\""},
        {{"--rom", "--chip-id=0xFFFFFF:2", "a.bin"},
         "--chip-id wants ADDR:LEN, such as 0x48CD:12 (LEN 1 to 256), not \"0xFFFFFF:2\""},
        {{"--rom", "--restore-eeprom", "b.bin", "a.bin"}, "--restore-eeprom takes no FILE: it writes its backup back"},
        {{"--rom", "--loop", "--restore-eeprom", "b.bin"}, "--restore-eeprom and --loop cannot go together"},
        {{"--rom", "--verify", "--restore-eeprom", "b.bin"}, "--restore-eeprom and --verify cannot go together"},
        {{"--station", "line3", "a.bin"}, "--station goes with --db only"},
        {{"--outbox", "out", "a.bin"}, "--outbox goes with --db only"},
        {{"--serial", "p", "--serial-at", "0", "a.bin"}, "--serial needs --db: the numbers come from the database's pool"},
        {{"--db", "x", "--serial", "p", "a.bin"}, "--serial needs --serial-at: where the number goes"},
        {{"--db", "x", "--serial-at", "0", "a.bin"}, "--serial-at goes with --serial only"},
        {{"--db", "x", "--serial-lease", "5", "a.bin"}, "--serial-lease goes with --serial only"},
        {{"--db", "x", "--test-block"}, "--db is for loading a FILE, not with --test-block"},
        {{"--db", "x", "--serial", "p", "--serial-at", "0", "--rom", "--restore-eeprom", "b.bin"},
         "--serial and --restore-eeprom cannot go together"},
        {{"--db", "x", "--serial", "p", "--serial-at", "-1", "a.bin"},
         "--serial-at wants an address, decimal or 0x hexadecimal, not \"-1\""},
        {{"--db", "x", "--serial", "p", "--serial-at", "0x", "a.bin"},
         "--serial-at wants an address, decimal or 0x hexadecimal, not \"0x\""},
        {{"--db", "x", "--serial", "p", "--serial-at", "0", "--serial-format", "ascii:21", "a.bin"},
         "--serial-format wants u32le, u32be, u64le, u64be or ascii:N (N digits, 1 to 20), not \"ascii:21\""},
        {{"--db", "x", "--serial", "p", "--serial-at", "0", "--serial-lease", "0", "a.bin"},
         "--serial-lease wants a count from 1 to 1000000, not \"0\""},
        {{"--db=", "a.bin"}, "--db wants a connection string, not \"\""},
    };
    for (const Case& c : cases) {
        try {
            ParseLoadCommand(c.args);
            // ADD_FAILURE, not a fatal assertion, so that every case runs and each accepted line
            // is reported, not only the first.
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Everything a command line sets, to tell two apart.
std::string Described(const LoadCommand& command) {
    // Every field a command line can set, enumerations as their numbers and flags as 0 or 1, in
    // one string: two commands describe alike only when all these fields agree, so a field left
    // out here would hide an option that sets only it from the table test below.
    const production::LineOptions& line = command.line;
    std::ostringstream text;
    text << "action " << static_cast<int>(command.action) << " verbosity " << static_cast<int>(command.verbosity)
         << " loop " << command.loop << " ports";
    for (const std::string& port : command.ports) text << ' ' << port;
    text << " operation " << static_cast<int>(line.operation) << " wait " << line.wait.count() << " reconnect "
         << line.reconnect.count() << " file " << line.file << " log " << line.log << " eeprom " << line.eeprom
         << " verify " << line.verify << " baud " << line.baud << " chip " << line.chipIdAddress << ':'
         << line.chipIdLength << " keep " << line.keepEeprom << " backups " << line.backupDir << " db " << line.db
         << " station " << line.station << " outbox " << line.outbox << " serial " << line.serialPool << '@'
         << line.serialAt << " format " << static_cast<int>(line.serialFormat.format) << ':'
         << line.serialFormat.digits << " lease " << line.serialLease;
    return text.str();
}

// The message of the UsageError a line is refused with, or "accepted" when it parses; an exception
// of another type is not caught here.
std::string Refusal(const std::vector<std::string>& args) {
    try {
        ParseLoadCommand(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "accepted";
}

// What a command line sets, or why it is refused.
std::string Outcome(const std::vector<std::string>& args) {
    // Unlike ParseLoadCommand, a refused line still gives a string, "refused: " and the message,
    // so it can serve as the line without an option even when that line alone is refused.
    try {
        return Described(ParseLoadCommand(args));
    } catch (const UsageError& e) {
        return std::string("refused: ") + e.what();
    }
}

// The options are one table: whether each takes a value decides both of its
// forms, and every one of them changes what the line says.
TEST(LoadCommandLine, EveryOptionOfTheTableTakesItsValueInBothFormsOrNone) {
    // `around` is a line the option is accepted in, with the options it needs, such as --rom for
    // --baud; `value` is empty for a flag.
    struct Use {
        std::vector<std::string> around;  // what the option goes with
        std::string value;                // for an option that takes one
    };
    // Keyed by the option's name as the table spells it: an option added to LoadUsage without an
    // entry here stops the test at the ASSERT_NE below.
    const std::map<std::string_view, Use> uses = {
        {"--port", {{"fw.bin"}, "ttyUSB0"}},
        {"--wait", {{"fw.bin"}, "5"}},
        {"--quiet", {{"fw.bin"}, ""}},
        {"--verbose", {{"fw.bin"}, ""}},
        {"--loop", {{"fw.bin"}, ""}},
        {"--reconnect", {{"--loop", "fw.bin"}, "0"}},
        {"--rom", {{"fw.bin"}, ""}},
        {"--eeprom", {{"--rom", "fw.bin"}, ""}},
        {"--baud", {{"--rom", "fw.bin"}, "115200"}},
        {"--verify", {{"--rom", "fw.bin"}, ""}},
        {"--chip-id", {{"--rom", "fw.bin"}, "0x48CD:12"}},
        {"--keep-eeprom", {{"--rom", "fw.bin"}, ""}},
        {"--backup-dir", {{"--rom", "--keep-eeprom", "fw.bin"}, "kept"}},
        {"--restore-eeprom", {{"--rom"}, "kept.bin"}},
        {"--log", {{"fw.bin"}, "run.jsonl"}},
        {"--db", {{"fw.bin"}, "host=db dbname=line"}},
        {"--station", {{"--db", "x", "fw.bin"}, "line3"}},
        {"--outbox", {{"--db", "x", "fw.bin"}, "out"}},
        {"--serial", {{"--db", "x", "--serial-at", "16", "fw.bin"}, "boards"}},
        {"--serial-at", {{"--db", "x", "--serial", "p", "fw.bin"}, "0x20"}},
        {"--serial-format", {{"--db", "x", "--serial", "p", "--serial-at", "16", "fw.bin"}, "ascii:8"}},
        {"--serial-lease", {{"--db", "x", "--serial", "p", "--serial-at", "16", "fw.bin"}, "10"}},
        {"--test-block", {{}, ""}},
        {"--list", {{}, ""}},
        {"--help", {{}, ""}},
        {"--version", {{}, ""}},
    };
    // Puts `more` before `args`, so the option under test comes first: with({"--rom", "fw.bin"},
    // {"--baud", "115200"}) gives "--baud 115200 --rom fw.bin".
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.begin(), more.begin(), more.end());
        return args;
    };
    for (const usage::OptionText& option : LoadUsage().options) {
        const std::string name(option.name);
        SCOPED_TRACE(name);
        const auto use = uses.find(option.name);
        ASSERT_NE(use, uses.end()) << "an option of the table this test does not know";
        const std::vector<std::string>& around = use->second.around;
        // The line without the option: where nothing goes around it (--help, --list), the
        // description of a default LoadCommand, since an empty line is refused with "no FILE to
        // load".
        const std::string without = around.empty() ? Described(LoadCommand{}) : Outcome(around);
        // A flag must change what the line says, and the flag joined to "=x" must be refused as an
        // unknown option, as --loop=1 is.
        if (option.value.empty()) {
            const LoadCommand given = ParseLoadCommand(with(around, {name}));
            EXPECT_NE(Described(given), without) << "the option changes nothing";
            EXPECT_EQ(Refusal(with(around, {name + "=x"})), "unknown option " + name + "=x");
            continue;
        }
        const std::string& value = use->second.value;
        // An option with a value must say the same in both forms, and differ from the line without
        // it; 5 for --wait, for one, differs from the default 30.
        const LoadCommand apart = ParseLoadCommand(with(around, {name, value}));
        EXPECT_EQ(Described(ParseLoadCommand(with(around, {name + "=" + value}))), Described(apart));
        EXPECT_NE(Described(apart), without) << "the option changes nothing";
        // The option as the last word, with nothing after it, is refused for its missing value.
        EXPECT_EQ(Refusal({name}), name + " wants a value");
    }
    // -h answers as --help does and, like the long flags, refuses a value joined to it.
    EXPECT_EQ(ParseLoadCommand({"-h"}).action, Action::Help);
    EXPECT_EQ(Refusal({"-h=1"}), "unknown option -h=1");
}

// Options are read in order and each can refuse at once; the rules between
// them come after the whole line, the first one broken named.
TEST(LoadCommandLine, NamesTheFirstProblemInItsOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string message;  // "" for --help
    };
    // Whichever refusal comes first in the line is named: in the first case --verbose is refused
    // as soon as it meets --quiet, before --wait 0 is read; in the second --wait 0 is refused
    // first. The message names the two options in the order given, as "--test-block and --list"
    // shows against the earlier "--list and --test-block".
    const Case cases[] = {
        {{"--quiet", "--verbose", "--wait", "0", "a.bin"}, "--quiet and --verbose cannot go together"},
        {{"--wait", "0", "--quiet", "--verbose", "a.bin"}, "--wait wants whole seconds from 1 to 86400, not \"0\""},
        {{"--test-block", "--list"}, "--test-block and --list cannot go together"},
        {{"--reconnect", "5", "--port", "a", "--port", "b", "a.bin"}, "--reconnect goes with --loop only"},
        {{"--port", "a", "--port", "b", "--baud", "9600", "a.bin"},
         "several ports go with --loop only: one line of devices on each"},
        {{"--rom", "--keep-eeprom", "--eeprom", "--restore-eeprom", "b.bin"},
         "--keep-eeprom and --eeprom cannot go together: one keeps the device's EEPROM, the other writes the "
         "image's over it"},
        {{"--rom", "--restore-eeprom", "b.bin", "--verify", "--loop"}, "--restore-eeprom and --loop cannot go together"},
        {{"--list", "a.bin", "--loop"}, "--list takes no FILE"},
        // --help answers whatever rule the line breaks, but not past an option refused before it.
        {{"--baud", "9600", "--port", "a", "--port", "b", "--help"}, ""},
        {{"--wait", "0", "--help"}, "--wait wants whole seconds from 1 to 86400, not \"0\""},
        {{"--bogus", "--version"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        // Refusal says "accepted" for a line that parses, which is what the --help case with an
        // empty message expects.
        EXPECT_EQ(Refusal(c.args), c.message.empty() ? "accepted" : c.message);
    }
    // The line with --help is not only accepted: its action is Help, though it breaks two of the
    // rules between options.
    EXPECT_EQ(ParseLoadCommand({"--baud", "9600", "--port", "a", "--port", "b", "--help"}).action, Action::Help);
}

TEST(LoadCommandLine, ARestoreIsTheOperationWhicheverOfItsOptionsComesFirst) {
    // Both orders give the RestoreEeprom operation with kept.bin as the file, so neither option's
    // place in the line decides what is run.
    for (const auto& args : {std::vector<std::string>{"--rom", "--restore-eeprom", "kept.bin"},
                             std::vector<std::string>{"--restore-eeprom", "kept.bin", "--rom"}}) {
        const LoadCommand restore = ParseLoadCommand(args);
        EXPECT_EQ(restore.line.operation, Operation::RestoreEeprom);
        EXPECT_EQ(restore.line.file, "kept.bin");
    }
}

// The whole file is read in binary, so line endings are compared as stored; a file that cannot be
// opened gives an empty string, and the comparison fails instead of throwing.
std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text --help printed before it was made from the tables, kept under
// tests/core/help; a change to it is a change to what the programs say.
TEST(ProgramHelp, IsTheTextKeptForEachProgram) {
    const std::filesystem::path kept = std::filesystem::path(VELTRA_TESTS_DIR) / "core" / "help";
    // The text is compared whole, character by character, with the kept file, so a change of a
    // single space shows here.
    EXPECT_EQ(kLoadUsage, FileText(kept / "veltra-load.txt"));
    EXPECT_EQ(sim::kSimUsage, FileText(kept / "veltra-sim.txt"));
}

// Every option veltra-sim's --help names is one its parser knows, with a
// value when --help shows one.
TEST(SimCommandLine, TakesEveryOptionItsHelpNames) {
    // Each option is given alone, after the program's name as argv would have it; what counts is
    // not whether the line parses but which refusal comes.
    for (const usage::OptionText& option : sim::SimUsage().options) {
        const std::string name(option.name);
        SCOPED_TRACE(name);
        const char* const args[] = {"veltra-sim", name.c_str()};
        std::string refusal = "accepted";
        try {
            sim::ParseSimCommand(2, args);
        } catch (const std::invalid_argument& e) {
            refusal = e.what();
        }
        // The option must be known; one with a value must ask for it when none follows, and a flag
        // must not, whatever else it may be refused for.
        EXPECT_NE(refusal, "unknown option " + name);
        if (option.value.empty()) {
            EXPECT_NE(refusal, name + " wants a value");
        } else {
            EXPECT_EQ(refusal, name + " wants a value");
        }
    }
}

// A program on the PATH, or "" when there is none.
std::string OnPath(const std::string& program) {
    // The folders of PATH are tried in their order, split at ':', and the first executable file
    // found is taken; an empty entry is skipped, not read as the current folder.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

// Runs of spaces, line breaks and tabs become one space, with none at either end: "  a\n\tb \n"
// gives "a b", so --help's lines and groff's, wrapped at different places, compare as words.
std::string Collapsed(std::string_view text) {
    std::string collapsed;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (collapsed.empty() || collapsed.back() == ' ')) continue;
        collapsed += space ? ' ' : c;
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return collapsed;
}

struct Rendered {
    std::string text;      // as plain text, its words one space apart
    std::string warnings;  // what groff says of the page
};

// The page as groff sets it for a terminal, without hyphens at line ends,
// so that its words can be compared with --help's.
Rendered Render(const std::string& page) {
    // Without groff the page renders as nothing; the tests that call this skip before, when groff
    // is not on PATH.
    const std::string groff = OnPath("groff");
    if (groff.empty()) return {};
    testing::TempFolder folder("veltra-man");
    const std::filesystem::path file = folder.Path() / "page.1";
    std::ofstream(file) << page;
    testing::ChildProgram child(groff, {"-man", "-Tascii", "-P-cbou", "-rHY=0", "-rLL=100n", "-ww", file.string()});
    // groff's exit status must be 0, its error output shown otherwise; the text is returned either
    // way.
    EXPECT_EQ(child.Finish(std::chrono::seconds(30)), 0) << child.ErrorOutput();
    return {Collapsed(child.Output()), child.ErrorOutput()};
}

// `pieces` one after another in `text`.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
    // Each piece is searched for from where the last one ended, so the pieces must come in order
    // without overlapping; the ASSERT returns from this function at the first one missing.
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        const std::size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << piece << "\nin: " << text;
        at = found + piece.size();
    }
}

// What the manual page says, in the order it says it: the same words as
// --help, option by option.
std::vector<std::string> PagePieces(const usage::Usage& usage) {
    // The NAME line is expected as "program - summary": the page's "\-" comes out as a plain
    // hyphen in ASCII.
    std::vector<std::string> pieces = {"NAME", std::string(usage.program) + " - " + std::string(usage.summary),
                                      "SYNOPSIS"};
    for (const std::string_view form : usage.forms) {
        // Each form is collapsed with the program's name before it, since the page and --help
        // break the form's lines at different places.
        pieces.push_back(Collapsed(std::string(usage.program) + " " + std::string(form)));
    }
    pieces.push_back("DESCRIPTION");
    pieces.push_back(Collapsed(usage.description));
    if (!usage.notes.empty()) pieces.push_back(Collapsed(usage.notes));
    pieces.push_back("OPTIONS");
    for (const usage::OptionText& option : usage.options) {
        std::string head(option.name);
        if (!option.value.empty()) head += " " + std::string(option.value);
        // An option's head and its help are one space apart once collapsed, as the .TP paragraph
        // sets them.
        pieces.push_back(head + " " + Collapsed(option.help));
    }
    if (!usage.exits.empty()) {
        pieces.push_back("EXIT STATUS");
        for (const usage::ExitText& exit : usage.exits) {
            pieces.push_back(std::to_string(exit.code) + " " + Collapsed(exit.meaning));
        }
        // exitNotes is a piece even when empty, and an empty piece is found at once wherever the
        // search stands.
        pieces.push_back(Collapsed(usage.exitNotes));
    }
    return pieces;
}

TEST(ManPage, SaysWhatHelpSaysForEachProgram) {
    if (OnPath("groff").empty()) GTEST_SKIP() << "no groff to set the pages";
    for (const usage::Usage* usage : {&LoadUsage(), &sim::SimUsage()}) {
        SCOPED_TRACE(usage->program);
        // A source of its own, so that finding "Boot Loader Veltra 9.9" in the text shows the
        // source reaches the page's footer.
        const std::string page = usage::ManPage(*usage, "Boot Loader Veltra 9.9");
        const Rendered rendered = Render(page);
        // groff must say nothing about the page: a request or an escape it cannot read would show
        // here.
        EXPECT_EQ(rendered.warnings, "");
        ExpectInOrder(rendered.text, PagePieces(*usage));
        EXPECT_NE(rendered.text.find("Boot Loader Veltra 9.9"), std::string::npos);
    }
}

// Text that roff would read as its own, a request at the start of a line or
// an escape, is shown as written.
TEST(ManPage, ShowsTextThatLooksLikeRoffAsWritten) {
    if (OnPath("groff").empty()) GTEST_SKIP() << "no groff to set the pages";
    // Each text begins with, or holds, what roff reads as its own: lines starting with a period or
    // an apostrophe, backslashes, "\n" as two characters, and dashes both inside the synopsis's
    // brackets and alone in quotes.
    usage::Usage odd;
    odd.program = "odd-tool";
    odd.summary = "a program with awkward words";
    odd.forms = {"[-x] [--path=C:\\DIR]... FILE"};
    odd.description = ".profile is read first,\n'quoted' words next,\nnothing else.\n\nA second paragraph.\n";
    odd.options = {{"--path", "C:\\DIR", ".bin files under C:\\DIR\\n,\n'-' for none"}};
    odd.helpColumn = 20;
    const Rendered rendered = Render(usage::ManPage(odd, "odd 1"));
    EXPECT_EQ(rendered.warnings, "");
    // The words must come out as written, collapsed to single spaces: each backslash once, the
    // period and the apostrophe at the lines' starts kept, and the two paragraphs in order.
    ExpectInOrder(rendered.text, {"odd-tool [-x] [--path=C:\\DIR]... FILE",
                                  ".profile is read first, 'quoted' words next, nothing else.",
                                  "A second paragraph.", "--path C:\\DIR .bin files under C:\\DIR\\n, '-' for none"});
}

}  // namespace
}  // namespace veltra::terminal
