#pragma once
// The name the station goes by in the shared record when the operator gives
// none: the machine's own.
#include <string>

namespace veltra::records {

// The host's name ("line3-station2"); empty when the system tells none.
std::string HostName();

}  // namespace veltra::records
