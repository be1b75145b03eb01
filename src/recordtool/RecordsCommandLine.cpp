/*
 * Parses the veltra-records command line into a RecordsCommand and builds its help text. Two
 * constant tables drive both jobs. kCommands gives each command its operand count, its action and
 * a function that checks and stores its operands. kOptions gives each option whether it takes a
 * value, and a setter that stores the value and a presence flag in a Reading. ParseRecordsCommand
 * walks the arguments once, applying options as they come and gathering the other words, and then
 * checks the command against those flags; RecordsUsage lists the same tables in their order, and
 * every refusal is thrown as a UsageError.
 */
#include "recordtool/RecordsCommandLine.h"

#include <cctype>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>

namespace veltra::recordtool {

// The version macro is joined to the literal by the compiler, so the text is one constant string.
const char* const kRecordsVersion = "veltra-records (Boot Loader Veltra) " VELTRA_VERSION;

namespace {

// A number of a pool: decimal, from 0 to one below the largest bigint (the
// pool's next free number is one past its last).
std::int64_t PoolNumber(const std::string& name, const std::string& text) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a leading '-' for a signed type, so the test on text[0] is what refuses
    // negatives, "-0" included. Trailing text such as "12x" stops early and fails the stop != end
    // test, and "9223372036854775808" fails with result_out_of_range.
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // text.empty() is tested first, so text[0] is only read when the text has at least one
    // character.
    if (text.empty() || text[0] == '-' || error != std::errc{} || stop != end ||
        number == std::numeric_limits<std::int64_t>::max()) {
        throw UsageError("add-pool wants " + name + " as a whole number from 0 to " +
                         std::to_string(std::numeric_limits<std::int64_t>::max() - 1) + ", not \"" + text + "\"");
    }
    return number;
}

// "2026-12-11": a day of the calendar.
std::chrono::sys_days Day(const std::string& text) {
    const auto refuse = [&text] { return UsageError("--since wants a day as YYYY-MM-DD, not \"" + text + "\""); };
    // The length and the two dashes fix the shape before any digit is read: "2026-1-11" is 9
    // characters long and is refused here.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw refuse();
    int parts[3] = {};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        const char* begin = text.data() + starts[i];
        const char* end = begin + lengths[i];
        const auto [stop, error] = std::from_chars(begin, end, parts[i]);
        // Each part must be all digits: "2026-0x-11" stops at 'x', and a sign at the start of a
        // part is refused.
        if (error != std::errc{} || stop != end || *begin == '-' || *begin == '+') throw refuse();
    }
    const std::chrono::year_month_day day{std::chrono::year(parts[0]),
                                          std::chrono::month(static_cast<unsigned>(parts[1])),
                                          std::chrono::day(static_cast<unsigned>(parts[2]))};
    // ok() refuses days that the calendar lacks: "2026-02-30" and month 13 pass the digit checks
    // but fail here.
    if (!day.ok()) throw refuse();
    // The date becomes the start of that day, counted in days since the epoch.
    return std::chrono::sys_days(day);
}

using Operands = std::vector<std::string>;

// A command: its name, the operands after it, what --help says of it, and
// what its operands set.
struct Command {
    std::string_view name;
    std::string_view operands;  // as --help shows them; empty when it takes none
    // The number of words that must follow the name exactly; take may index operands up to this
    // count.
    std::size_t operandCount;
    RecordsAction action;
    // Called only after the word count has matched; it may throw UsageError for a bad value.
    void (*take)(RecordsCommand&, const Operands&);
    std::string_view help;
};

// Parsing matches names in this order, and --help lists the commands in the same order.
constexpr Command kCommands[] = {
    {"setup", "", 0, RecordsAction::Setup, [](RecordsCommand&, const Operands&) {},
     "create the tables, or bring them to this program's version;\n"
     "on a database that has them, it changes nothing"},
    {"add-pool", "NAME FIRST LAST", 3, RecordsAction::AddPool,
     [](RecordsCommand& c, const Operands& operands) {
         if (operands[0].empty()) throw UsageError("add-pool wants a NAME, not \"\"");
         c.pool = operands[0];
         c.first = PoolNumber("FIRST", operands[1]);
         c.last = PoolNumber("LAST", operands[2]);
         // Both ends are inclusive, so FIRST equal to LAST makes a pool of one number.
         if (c.first > c.last) {
             throw UsageError("add-pool wants FIRST " + operands[1] + " at or below LAST " + operands[2]);
         }
     },
     "a pool NAME of the serial numbers FIRST to LAST (decimal,\n"
     "from 0), leased to the stations in blocks; refused when a\n"
     "pool of that name exists"},
    {"report", "", 0, RecordsAction::Report, [](RecordsCommand&, const Operands&) {},
     "per day (UTC), station and firmware (the first 12 hex\n"
     "digits of the image's SHA-256): devices, succeeded, failed\n"
     "and the yield; per pool: numbers used, void (spent on a\n"
     "failed device), leased to a station and not yet used, and\n"
     "free"},
    {"ship", "", 0, RecordsAction::Ship, [](RecordsCommand&, const Operands&) {},
     "send what waits in a station's outbox (--outbox) to the\n"
     "database, each record once, as veltra-load's sender does;\n"
     "exit 0 when the outbox is empty at the end, 5 when records\n"
     "are left"},
};

const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// The command being built, together with the options that appeared. The parser uses these flags,
// once the command word is known, to refuse an option that does not belong with it.
struct Reading {
    RecordsCommand command;
    bool db = false;
    bool since = false;
    bool outbox = false;
    bool asked = false;  // --help or --version
};

using Setter = void (*)(Reading&, const std::string&);

struct RecordsOption {
    std::string_view name;
    std::string_view value;  // empty when it takes none
    Setter set;
    std::string_view help;
    // An empty alias means none, and FindOption then matches the long name only.
    std::string_view alias = {};
};

constexpr RecordsOption kOptions[] = {
    {"--db", "CONNINFO",
     [](Reading& r, const std::string& value) {
         r.command.conninfo = value;
         r.db = true;
     },
     "the database: a libpq connection string, key=value words\n"
     "(\"host=db.example port=5432 dbname=veltra user=line\") or a\n"
     "URI (postgresql://line@db.example/veltra); a password in it\n"
     "is shown as ***** in every message"},
    {"--since", "YYYY-MM-DD",
     [](Reading& r, const std::string& value) {
         r.command.since = Day(value);
         r.since = true;
     },
     "with report: the records from the start of that day (UTC)\n"
     "on; the pools are counted whole"},
    {"--outbox", "DIR",
     [](Reading& r, const std::string& value) {
         if (value.empty()) throw UsageError("--outbox wants a folder, not \"\"");
         r.command.outbox = value;
         r.outbox = true;
     },
     "with ship: the outbox folder (default as veltra-load's:\n"
     "$XDG_STATE_HOME/veltra/outbox, else\n"
     "~/.local/state/veltra/outbox)"},
    {"--help", "",
     [](Reading& r, const std::string&) {
         // Setting asked makes the parser return at once with this action.
         r.command.action = RecordsAction::Help;
         r.asked = true;
     },
     "this text", "-h"},
    {"--version", "",
     [](Reading& r, const std::string&) {
         r.command.action = RecordsAction::Version;
         r.asked = true;
     },
     "the program's name and version"},
};

const RecordsOption* FindOption(std::string_view name) {
    for (const RecordsOption& option : kOptions) {
        // The alias is compared only when it is not empty, so an empty name can never match
        // through it.
        if (option.name == name || (!option.alias.empty() && option.alias == name)) return &option;
    }
    return nullptr;
}

}  // namespace

const usage::Usage& RecordsUsage() {
    // The lambda runs once, on the first call; every later call returns the same object.
    static const usage::Usage records = [] {
        usage::Usage usage;
        usage.program = "veltra-records";
        usage.summary = "keep the device records and the serial number pools of a production line";
        usage.forms = {
            "--db CONNINFO setup",
            "--db CONNINFO add-pool NAME FIRST LAST",
            "--db CONNINFO report [--since YYYY-MM-DD]",
            "--db CONNINFO ship [--outbox DIR]",
        };
        usage.description =
            "Keeps the records of the devices the stations flash, and the pools of serial\n"
            "numbers they lease, in one PostgreSQL database, and tells what they add up\n"
            "to. The commands, then the options:\n";
        // The commands come first and the options after them, each group in its table's order.
        for (const Command& command : kCommands)
            usage.options.push_back({command.name, command.operands, command.help});
        for (const RecordsOption& option : kOptions) usage.options.push_back({option.name, option.value, option.help});
        usage.helpColumn = 19;
        usage.helpGap = 1;
        usage.exits = {
            {kExitSuccess, "success"},
            {kExitRefused, "the database refused the request (a pool of that name exists)"},
            {kExitNoDatabase,
             "no database to work with: it cannot be reached, refused the\n"
             "connection, or has no tables of this version (run setup); the\n"
             "message gives libpq's reason"},
            {kExitUsage, "bad usage"},
        };
        return usage;
    }();
    return records;
}

const std::string kRecordsUsage = usage::HelpText(RecordsUsage());

RecordsCommand ParseRecordsCommand(const std::vector<std::string>& args) {
    Reading reading;
    Operands words;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A negative number is a word, for add-pool to refuse by its name.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1]))) {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const RecordsOption* option = FindOption(std::string_view(arg).substr(0, equals));
        // The name is split at the first '='. "--help=yes" is refused as an unknown option because
        // --help takes no value, and so is any name missing from the table.
        if (option == nullptr || (equals != std::string::npos && option->value.empty())) {
            throw UsageError("unknown option " + arg);
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (!option->value.empty()) {
            // The next argument is taken as the value whatever it looks like: "--db --since" sets
            // the conninfo to "--since". A value option as the last argument is refused.
            if (i + 1 >= args.size()) throw UsageError(std::string(option->name) + " wants a value");
            value = args[++i];
        }
        option->set(reading, value);
        // Asked for, they answer whatever else the line holds.
        if (reading.asked) return reading.command;
    }

    if (words.empty()) throw UsageError("no command: setup, add-pool, ship or report");
    const Command* command = FindCommand(words.front());
    if (command == nullptr) throw UsageError("unknown command " + words.front());
    const Operands operands(words.begin() + 1, words.end());
    const std::string name(command->name);
    // A command that takes no words names the first extra one. Other commands report the count
    // instead, as in "add-pool wants NAME FIRST LAST, not 2 words".
    if (command->operandCount == 0 && !operands.empty()) {
        throw UsageError(name + " takes no more words, not \"" + operands.front() + "\"");
    }
    if (operands.size() != command->operandCount) {
        throw UsageError(name + " wants " + std::string(command->operands) + ", not " +
                         std::to_string(operands.size()) + " words");
    }
    // --db is checked only after the command and its words, so an unknown command is reported
    // before a missing database.
    if (!reading.db) throw UsageError("no database: --db CONNINFO names it");
    if (reading.since && command->action != RecordsAction::Report) throw UsageError("--since goes with report only");
    if (reading.outbox && command->action != RecordsAction::Ship) throw UsageError("--outbox goes with ship only");
    // The action is set before take runs. The option values are already stored by then, and take
    // adds only the operands.
    reading.command.action = command->action;
    command->take(reading.command, operands);
    return reading.command;
}

}  // namespace veltra::recordtool
