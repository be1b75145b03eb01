#pragma once
// What veltra-records does for a command line.
#include <ostream>

#include "recordtool/RecordsCommandLine.h"

namespace veltra::recordtool {

// How long a connection may take to be made, for each address tried.
inline constexpr std::chrono::seconds kConnectTimeout{10};

// Prints to `out` and `err`; returns the exit code. The conninfo shows in a
// message only masked.
int RunRecordsCommand(const RecordsCommand& command, std::ostream& out, std::ostream& err);

}  // namespace veltra::recordtool
