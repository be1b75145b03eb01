#pragma once
// The exit codes of veltra-load: a device's verdict by its number, and the
// program's own.
#include "production/Verdict.h"

namespace veltra::terminal {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitFailed = 1,        // the transfer was refused or failed
    kExitNoConnection = 2,  // nobody answered the wake-up
    kExitFileProblem = 3,
    kExitPortProblem = 4,   // the port cannot be opened, no longer takes bytes, or has gone
    kExitDatabaseRefused = 5,  // the database answered but refused: nothing was done
    kExitUsage = 64,
};

inline ExitCode ExitCodeOf(production::Verdict verdict) {
    return static_cast<ExitCode>(production::ExitNumber(verdict));
}

}  // namespace veltra::terminal
