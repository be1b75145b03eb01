#pragma once
// --loop: a line of devices on each port of the command line, all flashed at
// once by the engine's station; on several ports each prints through the
// station's screen. Ctrl-C asks every line to stop.
#include <ostream>

#include "database/SharedRecord.h"
#include "records/RecordSinks.h"
#include "terminal/RecordsStatus.h"
#include "terminal/CommandLine.h"
#include "terminal/TerminalOperator.h"

namespace veltra::terminal {

// `op` chooses and reads the file and says what concerns no port alone.
// `sinks`: where the records go; `shared`: the shared record (null for none)
// whose pool gives serial numbers, its sending shown through `status`.
// `columns`: the terminal's width, 0 off a terminal. Throws UsageError for two names of one port. Returns 0 when no
// device failed, else the code of the first failure on any port.
int RunLoopCommand(const LoadCommand& command, TerminalOperator& op, const records::RecordSinks& sinks,
                   database::SharedRecord* shared, RecordsStatus& status, std::ostream& out, std::ostream& err,
                   int columns);

}  // namespace veltra::terminal
