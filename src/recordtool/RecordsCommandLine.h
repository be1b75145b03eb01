#pragma once
// The command line of veltra-records: one command on the records database,
// named by --db.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "usage/Usage.h"

namespace veltra::recordtool {

enum class RecordsAction { Setup, AddPool, Report, Ship, Help, Version };

struct RecordsCommand {
    RecordsAction action = RecordsAction::Help;
    std::string conninfo;  // --db
    // add-pool
    std::string pool;
    std::int64_t first = 0;
    std::int64_t last = 0;
    // report: from the start of this day (UTC) on; all records without it
    std::optional<std::chrono::sys_days> since;
    // ship: the outbox folder; empty for the user's own
    std::string outbox;
};

enum RecordsExitCode : int {
    kExitSuccess = 0,
    kExitRefused = 1,     // the database refused the request
    kExitNoDatabase = 5,  // no database to work with: unreachable, refused us, or without its tables;
                          // for ship: records are left in the outbox
    kExitUsage = 64,
};

// What the program says about a command line it cannot take; ends it with
// the usage exit code.
class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What veltra-records tells of its use, from its tables of commands and
// options: --help and the manual page are written from it.
const usage::Usage& RecordsUsage();
extern const std::string kRecordsUsage;
extern const char* const kRecordsVersion;

// `args` without the program's own name. Throws UsageError naming what is wrong.
RecordsCommand ParseRecordsCommand(const std::vector<std::string>& args);

}  // namespace veltra::recordtool
