#pragma once
// One connection to the records database, and how a request to it ended.
// Statements take their values as text parameters ($1, $2, ...), never as
// SQL built from the values. No libpq type shows here: a build without
// libpq has the same header.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::database {

enum class Outcome {
    Ok,
    // Nobody answered, the answer did not come in time, the server is
    // starting up or shutting down, or the connection was lost: the same
    // request may go through later.
    Unreachable,
    // The server answered no (a password it does not take, a database it
    // does not have, a statement it refuses), or the request breaks a rule of
    // the records: asking again changes nothing.
    Refused,
};

// How a request ended; the reason in the words of libpq or the server, on
// one line, never with a password.
struct Answer {
    Outcome outcome = Outcome::Ok;
    std::string reason;
    std::string sqlState;  // the server's five-character code when it gave one

    bool Ok() const { return outcome == Outcome::Ok; }
    static Answer Refusal(std::string reason) { return {Outcome::Refused, std::move(reason), {}}; }
};

// A statement's values, in the order of $1, $2, ...; nothing is NULL.
using Parameters = std::vector<std::optional<std::string>>;
// As many as one statement takes: they are counted in 16 bits on the wire.
inline constexpr std::size_t kMostParameters = 65535;

// The rows a statement returned, copied out of the result, every field as
// the server's text.
class Rows {
public:
    Rows() = default;
    Rows(std::size_t columns, std::vector<std::optional<std::string>> fields)
        : columns_(columns), fields_(std::move(fields)) {}

    std::size_t Count() const { return columns_ == 0 ? 0 : fields_.size() / columns_; }
    // Nothing for NULL.
    const std::optional<std::string>& Field(std::size_t row, std::size_t column) const {
        return fields_.at(row * columns_ + column);
    }
    // "" for NULL.
    std::string Text(std::size_t row, std::size_t column) const { return Field(row, column).value_or(""); }
    // Nothing for NULL; throws std::runtime_error for a field that is no whole number.
    std::optional<std::int64_t> Integer(std::size_t row, std::size_t column) const;

private:
    std::size_t columns_ = 0;
    std::vector<std::optional<std::string>> fields_;  // row by row
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsOpen() const { return native_ != nullptr; }

    // Runs one statement; its rows go to `rows` when it returns any. A
    // connection that has gone answers Unreachable from then on.
    Answer Execute(const std::string& sql, const Parameters& parameters = {}, Rows* rows = nullptr);

private:
    struct Native;  // each build's side of the connection
    friend Answer Connect(const std::string& conninfo, std::chrono::seconds timeout, Connection& connection);
    std::unique_ptr<Native> native_;
};

// Connects to the database that `conninfo` names: key=value words or a
// postgresql:// URI, as libpq reads them. When it names no connect_timeout,
// `timeout` is the longest wait for each address tried (libpq waits at least
// two seconds); a conninfo's own connect_timeout wins. Ok: `connection` is
// open; otherwise it is closed, and the answer tells whether the server
// answered at all (Unreachable) or refused (Refused, also for a conninfo that
// libpq cannot read).
Answer Connect(const std::string& conninfo, std::chrono::seconds timeout, Connection& connection);

// The conninfo with every password in it as *****, for messages and logs;
// a text that is no valid conninfo is masked as far as it can be read.
std::string MaskedConninfo(std::string_view conninfo);

// The outcome of a server's error code: the connection's class (08), and the
// server shutting down or starting up (57P01, 57P02, 57P03), may go through
// later; everything else is refused.
Outcome OutcomeOfSqlState(std::string_view sqlState);

// libpq's and the server's messages as one line: the line breaks and the
// indents of its later lines as single spaces, nothing at the end.
std::string OneLine(std::string_view message);

// `message` with every password of `conninfo` in it, and the conninfo
// itself, masked: libpq quotes the parts of a conninfo it cannot read.
std::string WithoutPasswords(std::string_view message, std::string_view conninfo);

}  // namespace veltra::database
