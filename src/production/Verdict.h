#pragma once
// How one device's run ended, as the line counts it and the records keep it.
#include "loader/Download.h"
#include "rombootloader/FlashingRun.h"

namespace veltra::production {

enum class Verdict {
    Succeeded,
    Failed,        // the transfer was refused or failed
    NoConnection,  // nobody answered the wake-up
    FileProblem,   // the image, the record file or a backup could not be read or written
    PortProblem,   // the port cannot be opened, takes no more bytes, or has gone
};

// The number of a verdict: the records' "exit" field and the code veltra-load
// ends with, the same on every front end (0 to 4).
int ExitNumber(Verdict verdict);

// A download's verdict; a port lost on the way is a port problem, whatever
// the status line says.
Verdict VerdictOf(const DownloadResult& result, bool portLost);
Verdict VerdictOf(rom::FlashingOutcome outcome);

}  // namespace veltra::production
