/*
 * Turns veltra-load's arguments into a LoadCommand, and builds its help text from the same table
 * of options. ParseLoadCommand reads the arguments left to right into a Reading. Each option is
 * looked up in kOptions, whose setter checks and stores its value, and the option's name is then
 * added to the names given. Other arguments, and everything after "--", become files. Only after
 * the whole line is read is kRules checked against the Reading, the first broken rule refusing
 * with its message, and a download then takes its single FILE. A static_assert keeps every rule
 * term either a name in the table or one of the two terms of the rules.
 */
#include "terminal/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "firmware/SerialStamp.h"

#include "terminal/ExitCode.h"

namespace veltra::terminal {

using production::Operation;

// VELTRA_VERSION is joined to the literal by string-literal concatenation, so the build has to
// define it as a string literal.
const char* const kLoadVersion = "veltra-load (Boot Loader Veltra) " VELTRA_VERSION;

namespace {

// 86400, one day: the upper bound Seconds puts on both --wait and --reconnect.
constexpr long long kMaxWaitSeconds = 24 * 60 * 60;
// A lease is a block of a pool's numbers a station holds for its devices.
constexpr long long kMaxLease = 1000000;

// "0x48CD:12" (the address in hexadecimal with 0x, or in decimal; the length in decimal).
void ChipIdArea(const std::string& text, production::LineOptions& line) {
    // ReadChipIdArea stores the area in `line` itself; a false return becomes a UsageError worded
    // by ChipIdAreaRefusal.
    if (!production::ReadChipIdArea(text, line)) {
        throw UsageError(production::ChipIdAreaRefusal(text));
    }
}

// Compares the text with each allowed speed written in decimal, so only the exact spelling passes:
// "19200" does, "019200" and "19200 " do not.
int RomBaud(const std::string& text) {
    for (const int baud : kRomBauds) {
        if (text == std::to_string(baud)) return baud;
    }
    // The speeds in this message are written out by hand and have to follow kRomBauds.
    throw UsageError("--baud wants 9600, 19200, 38400, 57600 or 115200, not \"" + text + "\"");
}

// `least` is 1 for --wait and 0 for --reconnect, so only --reconnect may be 0.
std::chrono::seconds Seconds(const std::string& option, const std::string& text, long long least) {
    long long seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    // Refuses empty text, a non-number or one too big for long long (error set), trailing
    // characters such as "30s" (stop short of end), and values outside least to a day; from_chars
    // takes no leading '+' or space, so "+5" and " 5" are refused as well.
    if (text.empty() || error != std::errc{} || stop != end || seconds < least || seconds > kMaxWaitSeconds) {
        throw UsageError(option + " wants whole seconds from " + std::to_string(least) + " to " +
                         std::to_string(kMaxWaitSeconds) + ", not \"" + text + "\"");
    }
    return std::chrono::seconds{seconds};
}

// A name the run cannot do without; "" is refused naming what it should be.
std::string Named(const std::string& value, const std::string& option, const std::string& what) {
    // Only the empty string is refused; a value made of spaces passes as a name.
    if (value.empty()) throw UsageError(option + " wants " + what + ", not \"\"");
    return value;
}

// --serial-at: decimal or 0x hexadecimal.
std::uint64_t SerialAddress(const std::string& text) {
    // ParseSerialAddress reads both forms; an empty optional becomes a UsageError worded by
    // SerialAtRefusal.
    const std::optional<std::uint64_t> address = ParseSerialAddress(text);
    if (!address) throw UsageError(production::SerialAtRefusal(text));
    return *address;
}

SerialEncoding EncodingOf(const std::string& text) {
    // ParseSerialFormat reads the format; an empty optional is refused in the words of
    // SerialFormatRefusal.
    const std::optional<SerialEncoding> format = ParseSerialFormat(text);
    if (!format) {
        throw UsageError(production::SerialFormatRefusal(text));
    }
    return *format;
}

// Read like Seconds: "100" gives 100, while "0", "1000001", "1e3" and "12 " are refused, the last
// two because from_chars stops before the end.
std::int64_t LeaseSize(const std::string& text) {
    long long count = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    if (text.empty() || error != std::errc{} || stop != end || count < 1 || count > kMaxLease) {
        throw UsageError("--serial-lease wants a count from 1 to " + std::to_string(kMaxLease) + ", not \"" + text +
                         "\"");
    }
    return count;
}

// A command line as read so far.
struct Reading {
    LoadCommand command;
    std::vector<std::string> files;
    // Entries are views of the name fields of kOptions, which point at string literals, so they
    // stay valid; an alias such as -h is stored as --help, and an option given twice appears
    // twice.
    std::vector<std::string_view> given;  // the options read, by their names in --help
    // Only SetAction fills it; --help and --version write their action directly and leave it
    // empty.
    std::string action;                   // --list or --test-block, when given

    // A linear search over the options given so far; the rules call it once or twice each.
    bool Given(std::string_view option) const { return std::find(given.begin(), given.end(), option) != given.end(); }
};

// ParseLoadCommand adds "--port" to `given` only after this setter returns, so the first --port
// still finds it missing and drops the default.
void SetPort(Reading& reading, const std::string& value) {
    const std::string port = Named(value, "--port", "a name");
    std::vector<std::string>& ports = reading.command.ports;
    if (!reading.Given("--port")) ports.clear();  // the first one replaces COM1:
    // Names are compared as typed: "--port COM2: --port COM2:" is refused, two different spellings
    // are not.
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) {
        throw UsageError("--port " + port + " is given twice");
    }
    ports.push_back(port);
}

// --quiet and --verbose set the same thing two ways: the second way is
// refused as it is read, the same one given again is not.
void SetVerbosity(Reading& reading, Verbosity verbosity, std::string_view other) {
    // Only the other option is looked for, so "--quiet --quiet" passes and "--verbose --quiet" is
    // refused at the second.
    if (reading.Given(other)) throw UsageError("--quiet and --verbose cannot go together");
    reading.command.verbosity = verbosity;
}

// So do --list and --test-block, what the run does instead of a download;
// either is refused when one of them came before, itself too.
void SetAction(Reading& reading, Action action, const std::string& option) {
    // Any earlier action is refused, the same one too: "--list --list" gives "--list and --list
    // cannot go together".
    if (!reading.action.empty()) throw UsageError(reading.action + " and " + option + " cannot go together");
    reading.command.action = action;
    reading.action = option;
}

// An option's effect on the command line read so far, with its value ("" for
// an option that takes none).
using Setter = void (*)(Reading&, const std::string&);

// FindOption matches `name` or `alias`, but only `name` goes into the names given, the rules and
// --help; an empty `value` also makes the "--option=VALUE" form an unknown option.
struct LoadOption {
    std::string_view name;
    std::string_view value;  // the name of its value in --help; empty when it takes none
    Setter set;
    std::string_view help;   // --help's lines beside it
    std::string_view alias = {};  // another name, not shown
};

// Every option, in the order --help shows them.
constexpr LoadOption kOptions[] = {
    {"--port", "NAME", SetPort,
     "the port: COM1: to COM9:, an adapter from --list (ttyUSB0),\n"
     "or a device path beginning with '/' (default COM1:);\n"
     "on Linux also a USB adapter, whatever tty name the kernel\n"
     "gave it this time: usb:SERIAL, the adapter with that USB\n"
     "serial number (refused when two adapters share it), or\n"
     "usb-path:PATH, the adapter plugged in at that USB path\n"
     "(1-1.2), both as --list shows them and looked up at each\n"
     "open; with --loop it may be given for several ports, each\n"
     "a line of devices of its own, all flashed at once"},
    {"--wait", "SECONDS",
     [](Reading& r, const std::string& value) { r.command.line.wait = Seconds("--wait", value, 1); },
     "how long to wake the device before giving up (default 30)"},
    {"--quiet", "", [](Reading& r, const std::string&) { SetVerbosity(r, Verbosity::Quiet, "--verbose"); },
     "print only the closing line"},
    {"--verbose", "", [](Reading& r, const std::string&) { SetVerbosity(r, Verbosity::Verbose, "--quiet"); },
     "print the device traffic as well"},
    {"--loop", "", [](Reading& r, const std::string&) { r.command.loop = true; },
     "flash one device after another: after each, wait until it\n"
     "is taken off the line, then for the next one; Ctrl-C ends\n"
     "(at once while waiting, after the device being flashed;\n"
     "a second Ctrl-C ends at once); prints a summary per port"},
    {"--reconnect", "SECONDS",
     [](Reading& r, const std::string& value) { r.command.line.reconnect = Seconds("--reconnect", value, 0); },
     "with --loop: when a port has gone (an adapter pulled out),\n"
     "its device counts as failed (exit 4) and the port is\n"
     "waited for this long to come back, under its name or, for\n"
     "usb:SERIAL and usb-path:PATH, as the same adapter; then its\n"
     "line goes on, a device still on it waited off first\n"
     "(default 30; 0 ends the line at once; Ctrl-C ends the wait)"},
    {"--rom", "",
     [](Reading& r, const std::string&) {
         // A restore is a run through the ROM bootloader of its own, whichever of the two comes first.
         if (r.command.line.operation == Operation::Download) r.command.line.operation = Operation::Rom;
     },
     "program FILE through the microcontroller's ROM bootloader:\n"
     "erase, option bytes, the program records, Go; prints\n"
     "the records written and closes with the run's last words"},
    {"--eeprom", "", [](Reading& r, const std::string&) { r.command.line.eeprom = true; },
     "with --rom: write the EEPROM records too"},
    {"--baud", "N", [](Reading& r, const std::string& value) { r.command.line.baud = RomBaud(value); },
     "with --rom: the line's speed, 9600, 19200 (default), 38400,\n"
     "57600 or 115200; the bootloader measures it from the first\n"
     "0x7F (the device's own loader runs at 19200 only)"},
    {"--verify", "", [](Reading& r, const std::string&) { r.command.line.verify = true; },
     "with --rom: read every written record and the four option\n"
     "bytes back and compare"},
    {"--chip-id", "ADDR:LEN", [](Reading& r, const std::string& value) { ChipIdArea(value, r.command.line); },
     "with --rom: read the chip's unique ID (LEN bytes from ADDR,\n"
     "such as 0x48CD:12) before anything is erased; it goes into\n"
     "the device line and the log; with --loop a chip whose ID\n"
     "is the last one flashed on the port is not flashed again"},
    {"--keep-eeprom", "", [](Reading& r, const std::string&) { r.command.line.keepEeprom = true; },
     "with --rom: read the data EEPROM (0x4000-0x43FF) before the\n"
     "erase, keep it in a backup file synced to disk, write it\n"
     "back after the program and read it back; not with --eeprom"},
    {"--backup-dir", "DIR",
     [](Reading& r, const std::string& value) { r.command.line.backupDir = Named(value, "--backup-dir", "a folder"); },
     "with --keep-eeprom: the folder of the backups (default the\n"
     "working folder)"},
    {"--restore-eeprom", "BACKUP",
     [](Reading& r, const std::string& value) {
         r.command.line.file = Named(value, "--restore-eeprom", "a backup file");
         // Whichever comes first, the operation ends as RestoreEeprom: after --rom it overwrites
         // Rom, and before it --rom finds no Download and leaves it. `file` holds the backup, and
         // ParseLoadCommand returns before it would set FILE.
         r.command.line.operation = Operation::RestoreEeprom;
     },
     "with --rom: write a backup of --keep-eeprom back into the\n"
     "data EEPROM and read it back; nothing is erased"},
    {"--log", "LOG",
     [](Reading& r, const std::string& value) { r.command.line.log = Named(value, "--log", "a file name"); },
     "append one line of JSON per device to LOG (created when\n"
     "missing), each on the disk before the next device: time\n"
     "(UTC), port, adapter, device (its number on the port),\n"
     "operation (download, rom or restore-eeprom), file, size,\n"
     "sha256 of the image sent, result (the closing line),\n"
     "bytes (the device took; with --rom the records written),\n"
     "seconds, exit; with --chip-id also chip_id (hex), and\n"
     "reason when the chip ID was unreadable"},
    {"--db", "CONNINFO",
     [](Reading& r, const std::string& value) { r.command.line.db = Named(value, "--db", "a connection string"); },
     "also send every device's record to the PostgreSQL database\n"
     "CONNINFO (postgresql://USER@HOST/DB or host=... dbname=...;\n"
     "the password from ~/.pgpass or PGPASSWORD): each record\n"
     "goes to the outbox first, on the disk before the next\n"
     "device, then to the database, exactly once; the line goes\n"
     "on while the database cannot be reached"},
    {"--station", "NAME",
     [](Reading& r, const std::string& value) { r.command.line.station = Named(value, "--station", "a name"); },
     "with --db: the station's name in the records (default the\n"
     "host's name)"},
    {"--outbox", "DIR",
     [](Reading& r, const std::string& value) { r.command.line.outbox = Named(value, "--outbox", "a folder"); },
     "with --db: the folder where records wait for the database\n"
     "(default $XDG_STATE_HOME/veltra/outbox, else\n"
     "~/.local/state/veltra/outbox; on Windows\n"
     "%LOCALAPPDATA%\\Boot Loader Veltra\\outbox)"},
    {"--serial", "POOL",
     [](Reading& r, const std::string& value) { r.command.line.serialPool = Named(value, "--serial", "a pool"); },
     "with --db: give every device the next serial number of\n"
     "POOL, written into what it receives at --serial-at;\n"
     "numbers are leased in blocks and kept in the outbox, so the\n"
     "line goes on for a while without the database"},
    {"--serial-at", "ADDR",
     [](Reading& r, const std::string& value) { r.command.line.serialAt = SerialAddress(value); },
     "with --serial: where the number goes, decimal or 0x hex:\n"
     "the offset in FILE; with --rom the address in the chip's\n"
     "memory, in an image record or, with --eeprom or\n"
     "--keep-eeprom, in the data EEPROM"},
    {"--serial-format", "FMT",
     [](Reading& r, const std::string& value) { r.command.line.serialFormat = EncodingOf(value); },
     "with --serial: u32le (default), u32be, u64le, u64be, or\n"
     "ascii:N, N decimal digits padded with zeros"},
    {"--serial-lease", "N",
     [](Reading& r, const std::string& value) { r.command.line.serialLease = LeaseSize(value); },
     "with --serial: numbers taken from the pool at a time\n"
     "(default 100); the next block is taken when a fifth is left"},
    {"--test-block", "", [](Reading& r, const std::string&) { SetAction(r, Action::TestBlock, "--test-block"); },
     "send the fixed test block and print the reply box"},
    {"--list", "", [](Reading& r, const std::string&) { SetAction(r, Action::List, "--list"); },
     "list the ports, one a line, tab-separated: name, device,\n"
     "description, then for a USB adapter its serial number,\n"
     "USB path, /dev/serial/by-id and /dev/serial/by-path links\n"
     "(several separated by a space), and duplicate-serial when\n"
     "another adapter present has the same serial number;\n"
     "empty where the system tells nothing"},
    {"--help", "", [](Reading& r, const std::string&) { r.command.action = Action::Help; }, "this text", "-h"},
    {"--version", "", [](Reading& r, const std::string&) { r.command.action = Action::Version; },
     "the program's name and version"},
};

// A linear search of the table; the alias test skips a row without an alias, so its empty alias
// matches nothing.
const LoadOption* FindOption(std::string_view name) {
    for (const LoadOption& option : kOptions) {
        if (option.name == name || (!option.alias.empty() && option.alias == name)) return &option;
    }
    return nullptr;
}

// The rules between what a command line holds, read after the whole of it, in
// this order; the first one broken refuses it with its message. Besides the
// options, a rule may speak of these:
constexpr std::string_view kSeveralPorts = "several ports";  // --port given more than once
constexpr std::string_view kFile = "FILE";                   // a FILE given at all

enum class Relation {
    Needs,    // the term is refused without the other
    Refuses,  // the term is refused with the other
};
using enum Relation;

struct Rule {
    std::string_view term;
    Relation relation;
    std::string_view other;
    std::string_view message;
};

// Order sets the message: "--restore-eeprom B --loop" without --rom breaks the --rom rule first
// and is told "--restore-eeprom goes with --rom only", not the message about --loop.
constexpr Rule kRules[] = {
    // A single download never waits for its port: a half-sent image is not
    // resumed, the device starts over.
    {"--reconnect", Needs, "--loop", "--reconnect goes with --loop only"},
    // Several ports are several lines of devices flashed at once.
    {kSeveralPorts, Needs, "--loop", "several ports go with --loop only: one line of devices on each"},

    // The ROM bootloader's own options.
    {"--baud", Needs, "--rom", "--baud goes with --rom only: the device's loader runs at 19200 baud"},
    {"--eeprom", Needs, "--rom", "--eeprom goes with --rom only"},
    {"--verify", Needs, "--rom", "--verify goes with --rom only"},
    {"--chip-id", Needs, "--rom", "--chip-id goes with --rom only"},
    {"--keep-eeprom", Needs, "--rom", "--keep-eeprom goes with --rom only"},
    {"--backup-dir", Needs, "--rom", "--backup-dir goes with --rom only"},
    {"--restore-eeprom", Needs, "--rom", "--restore-eeprom goes with --rom only"},
    {"--list", Refuses, "--rom", "--list and --rom cannot go together"},
    {"--test-block", Refuses, "--rom", "--test-block and --rom cannot go together"},
    {"--keep-eeprom", Refuses, "--eeprom", production::kKeepOrWriteEeprom},
    {"--backup-dir", Needs, "--keep-eeprom", "--backup-dir goes with --keep-eeprom only"},

    // A restore writes the backup and nothing else.
    {"--restore-eeprom", Refuses, "--loop", "--restore-eeprom and --loop cannot go together"},
    {"--restore-eeprom", Refuses, "--eeprom", "--restore-eeprom and --eeprom cannot go together"},
    {"--restore-eeprom", Refuses, "--keep-eeprom", "--restore-eeprom and --keep-eeprom cannot go together"},
    {"--restore-eeprom", Refuses, "--verify", "--restore-eeprom and --verify cannot go together"},
    {"--restore-eeprom", Refuses, "--chip-id", "--restore-eeprom and --chip-id cannot go together"},
    {"--restore-eeprom", Refuses, kFile, "--restore-eeprom takes no FILE: it writes its backup back"},
    {"--restore-eeprom", Refuses, kSeveralPorts, "--restore-eeprom works on one port"},

    // The shared record and its serial numbers.
    {"--station", Needs, "--db", "--station goes with --db only"},
    {"--outbox", Needs, "--db", "--outbox goes with --db only"},
    {"--serial", Needs, "--db", production::kSerialNeedsDb},
    {"--serial", Needs, "--serial-at", "--serial needs --serial-at: where the number goes"},
    {"--serial-at", Needs, "--serial", "--serial-at goes with --serial only"},
    {"--serial-format", Needs, "--serial", "--serial-format goes with --serial only"},
    {"--serial-lease", Needs, "--serial", "--serial-lease goes with --serial only"},
    {"--serial", Refuses, "--restore-eeprom", "--serial and --restore-eeprom cannot go together"},

    // --list and --test-block load nothing.
    {"--list", Refuses, kFile, "--list takes no FILE"},
    {"--test-block", Refuses, kFile, "--test-block takes no FILE"},
    {"--loop", Refuses, "--list", "--loop is for loading a FILE, not with --list"},
    {"--loop", Refuses, "--test-block", "--loop is for loading a FILE, not with --test-block"},
    {"--wait", Refuses, "--list", "--wait is for loading a FILE, not with --list"},
    {"--wait", Refuses, "--test-block", "--wait is for loading a FILE, not with --test-block"},
    {"--log", Refuses, "--list", "--log is for loading a FILE, not with --list"},
    {"--log", Refuses, "--test-block", "--log is for loading a FILE, not with --test-block"},
    {"--db", Refuses, "--list", "--db is for loading a FILE, not with --list"},
    {"--db", Refuses, "--test-block", "--db is for loading a FILE, not with --test-block"},
    {"--list", Refuses, "--port", "--list takes no other option"},
    {"--list", Refuses, "--quiet", "--list takes no other option"},
    {"--list", Refuses, "--verbose", "--list takes no other option"},
};

// A rule that names an option the table lacks would never be broken.
constexpr bool Known(std::string_view term) {
    // Checks `name` only, so a rule naming an alias such as -h fails the assert below.
    if (term == kSeveralPorts || term == kFile) return true;
    for (const LoadOption& option : kOptions) {
        if (option.name == term) return true;
    }
    return false;
}
constexpr bool RulesKnowTheirTerms() {
    for (const Rule& rule : kRules) {
        if (!Known(rule.term) || !Known(rule.other)) return false;
    }
    return true;
}
// Evaluated at compile time: a misspelled term in kRules stops the build instead of making a rule
// that never holds.
static_assert(RulesKnowTheirTerms(), "a rule names something that is neither an option nor a term of the rules");

bool Holds(const Reading& reading, std::string_view term) {
    // The default list holds COM1: alone and the first --port replaces it, so more than one entry
    // means --port was given at least twice.
    if (term == kSeveralPorts) return reading.command.ports.size() > 1;
    // Any argument read as a file counts, even when the action loads none; that is what lets the
    // rules refuse it.
    if (term == kFile) return !reading.files.empty();
    return reading.Given(term);
}

}  // namespace

const usage::Usage& LoadUsage() {
    // A function-local static: built once, at the first call, by this lambda.
    static const usage::Usage load = [] {
        usage::Usage usage;
        usage.program = "veltra-load";
        usage.summary = "load firmware into a measuring device over a serial port";
        usage.forms = {
            "[--port NAME] [--wait SECONDS] [--quiet|--verbose] [--log LOG] FILE",
            "--loop [--port NAME]... [--reconnect SECONDS] [--wait SECONDS] [--quiet|--verbose] [--log LOG] FILE",
            "[--loop [--reconnect SECONDS]] [--port NAME]... [--wait SECONDS] [--quiet|--verbose] --rom "
            "[--eeprom | --keep-eeprom [--backup-dir DIR]] [--baud N] [--verify] [--chip-id ADDR:LEN] [--log LOG] FILE",
            "[--port NAME] [--wait SECONDS] [--quiet|--verbose] --rom [--baud N] --restore-eeprom BACKUP",
            "[--port NAME] [--quiet|--verbose] --test-block",
            "--list",
        };
        usage.description =
            "Loads FILE into the measuring device through its own loader, as the window's\n"
            "\"Open File\", \"Open COM port\" and RUN do; with --rom, programs it into the\n"
            "microcontroller through its ROM bootloader instead. Every run that loads FILE\n"
            "may also send its records to a database: --db CONNINFO [--station NAME]\n"
            "[--outbox DIR] [--serial POOL --serial-at ADDR [--serial-format FMT]\n"
            "[--serial-lease N]].\n";
        // The options go to the help in table order, with their value names and help text; aliases
        // are left out.
        for (const LoadOption& option : kOptions) usage.options.push_back({option.name, option.value, option.help});
        usage.helpColumn = 19;
        usage.helpGap = 1;
        usage.notes = "Messages the window would show in a box go to standard error, one line each.\n";
        usage.exits = {
            {kExitSuccess, "success"},
            {kExitFailed,
             "the transfer was refused or failed (the test block was not accepted;\n"
             "with --rom: an erase or a record refused or unanswered, a record or\n"
             "an option byte read back different, or the EEPROM to keep unreadable,\n"
             "then nothing is erased)"},
            {kExitNoConnection, "no connection: nobody answered the wake-up within --wait"},
            {kExitFileProblem,
             "a file problem: FILE is missing, unreadable or not a regular file\n"
             "(with --rom also: an image the run cannot program, or a backup of\n"
             "--keep-eeprom that cannot be written, then nothing is erased); or the\n"
             "--log file cannot be opened (nothing is done) or written (after the\n"
             "device)"},
            {kExitPortProblem,
             "a port problem: the port cannot be opened, or it has gone during the\n"
             "run (an adapter pulled out); with --loop, a device was cut off by it,\n"
             "or it did not come back within --reconnect"},
            {kExitDatabaseRefused,
             "the database of --db answered but refused (authentication, no such\n"
             "database, no schema or an old one, no such --serial pool): nothing is\n"
             "done; a database that cannot be reached is no failure, the records\n"
             "wait in the outbox"},
            {kExitUsage, "bad usage"},
        };
        usage.exitNotes =
            "With --loop: 0 when no device failed, else the code of the first that failed,\n"
            "on whichever port it was.\n";
        return usage;
    }();
    return load;
}

// Built from LoadUsage when the program's globals are initialized.
const std::string kLoadUsage = usage::HelpText(LoadUsage());

// Reads every argument before any rule is checked, except that --help or --version returns at
// once; any refusal is a UsageError naming the argument or the broken rule.
LoadCommand ParseLoadCommand(const std::vector<std::string>& args) {
    Reading reading;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An argument is a file after "--", when it is shorter than two characters, or when it
        // does not start with '-': "-" alone is a file, while "-x" is looked up and refused as an
        // unknown option.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            reading.files.push_back(arg);
            continue;
        }
        // The "--" itself is neither a file nor an option, and it is not recorded.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--port NAME" or "--port=NAME"; the second form only for an option that takes a value.
        const std::size_t equals = arg.find('=');
        // With no '=', substr(0, npos) takes the whole argument. "--wait=5" finds --wait with
        // value "5"; "--loop=1" is an unknown option, as --loop takes no value; "--wait=" gives an
        // empty value that Seconds refuses.
        const LoadOption* option = FindOption(std::string_view(arg).substr(0, equals));
        if (option == nullptr || (equals != std::string::npos && option->value.empty())) {
            throw UsageError("unknown option " + arg);
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (!option->value.empty()) {
            // The next argument is taken whatever it looks like: "--port --loop" names a port
            // "--loop" and sets no loop.
            if (i + 1 >= args.size()) throw UsageError(std::string(option->name) + " wants a value");
            value = args[++i];
        }
        // The setter runs before its name is recorded; SetPort relies on that to replace the
        // default port only once.
        option->set(reading, value);
        reading.given.push_back(option->name);
        // Asked for, they answer whatever else the line holds.
        if (reading.command.action == Action::Help || reading.command.action == Action::Version) {
            return reading.command;
        }
    }

    for (const Rule& rule : kRules) {
        // For Needs the rule breaks when the other term does not hold (false == false), and for
        // Refuses when it does (true == true). For example, "--eeprom" without --rom: the term
        // holds, the other does not, and the relation is Needs, so the line is refused.
        if (Holds(reading, rule.term) && Holds(reading, rule.other) == (rule.relation == Refuses)) {
            throw UsageError(std::string(rule.message));
        }
    }

    LoadCommand& command = reading.command;
    // The others load no FILE, as the rules have made sure.
    if (command.action != Action::Download || command.line.operation == Operation::RestoreEeprom) return command;
    if (reading.files.empty()) throw UsageError("no FILE to load");
    // For example, "a.hex b.hex" is refused as "one FILE at a time, not 2".
    if (reading.files.size() > 1) throw UsageError("one FILE at a time, not " + std::to_string(reading.files.size()));
    command.line.file = reading.files.front();
    return command;
}

}  // namespace veltra::terminal
