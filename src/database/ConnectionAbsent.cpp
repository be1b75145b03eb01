// The connection of a build without libpq (on Windows itself, where CMake
// found none): every connection is refused, saying why, and nothing else
// changes for the program around it.
#include "database/Connection.h"

namespace veltra::database {

struct Connection::Native {};

Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;

namespace {
constexpr char kNoSupport[] = "this build of the program has no database support";
}

Answer Connect(const std::string&, std::chrono::seconds, Connection& connection) {
    connection = Connection();
    return Answer::Refusal(kNoSupport);
}

Answer Connection::Execute(const std::string&, const Parameters&, Rows*) { return Answer::Refusal(kNoSupport); }

}  // namespace veltra::database
