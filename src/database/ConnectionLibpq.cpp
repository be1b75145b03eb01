// The connection through libpq, PostgreSQL's own client library.
#include <libpq-fe.h>

#include <algorithm>
#include <memory>

#include "database/Connection.h"

namespace veltra::database {

struct Connection::Native {
    explicit Native(PGconn* opened) : conn(opened) {}
    ~Native() { PQfinish(conn); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    PGconn* conn;
};

Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;

namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

Rows RowsOf(const PGresult* result) {
    const int rows = PQntuples(result);
    const int columns = PQnfields(result);
    std::vector<std::optional<std::string>> fields;
    fields.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (PQgetisnull(result, row, column)) {
                fields.emplace_back(std::nullopt);
            } else {
                fields.emplace_back(std::string(PQgetvalue(result, row, column),
                                                static_cast<std::size_t>(PQgetlength(result, row, column))));
            }
        }
    }
    return Rows(static_cast<std::size_t>(columns), std::move(fields));
}

}  // namespace

Answer Connect(const std::string& conninfo, std::chrono::seconds timeout, Connection& connection) {
    connection = Connection();
    // Our settings first, then the conninfo as the first dbname, which
    // libpq expands into its words: a word the conninfo gives itself wins.
    // The keepalives find a server gone quiet under a waiting statement
    // within a minute or so; without them a station could wait for ever.
    const std::string seconds = std::to_string(std::max<std::chrono::seconds::rep>(timeout.count(), 1));
    const char* const keywords[] = {"connect_timeout", "client_encoding", "keepalives_idle", "keepalives_interval",
                                    "keepalives_count", "dbname", nullptr};
    const char* const values[] = {seconds.c_str(), "UTF8", "30", "10", "3", conninfo.c_str(), nullptr};
    PGconn* const opened = PQconnectdbParams(keywords, values, 1);
    if (opened == nullptr) return Answer::Refusal("out of memory for a connection");
    auto native = std::make_unique<Connection::Native>(opened);
    if (PQstatus(opened) == CONNECTION_OK) {
        // The server's notices ("already exists, skipping") are no errors;
        // libpq would print them to standard error.
        PQsetNoticeProcessor(opened, [](void*, const char*) {}, nullptr);
        connection.native_ = std::move(native);
        return {};
    }
    Answer answer = Answer::Refusal(WithoutPasswords(OneLine(PQerrorMessage(opened)), conninfo));
    native.reset();
    // The failed connection does not tell who said no: the ping does. It
    // answers OK when the server would take connections at all, so the
    // password or the database was refused; never asked, the conninfo was
    // unreadable.
    switch (PQpingParams(keywords, values, 1)) {
        case PQPING_OK:
        case PQPING_NO_ATTEMPT: break;
        case PQPING_REJECT:
        case PQPING_NO_RESPONSE: answer.outcome = Outcome::Unreachable; break;
    }
    return answer;
}

Answer Connection::Execute(const std::string& sql, const Parameters& parameters, Rows* rows) {
    if (!native_) return {Outcome::Unreachable, "not connected to the database", {}};
    if (parameters.size() > kMostParameters) {
        return Answer::Refusal("a statement takes at most " + std::to_string(kMostParameters) + " values");
    }
    std::vector<const char*> texts;
    texts.reserve(parameters.size());
    for (const std::optional<std::string>& parameter : parameters) {
        texts.push_back(parameter ? parameter->c_str() : nullptr);
    }
    PGconn* const conn = native_->conn;
    const Result result(
        PQexecParams(conn, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr, nullptr, 0),
        &PQclear);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        if (rows != nullptr) *rows = RowsOf(result.get());
        return {};
    }
    Answer answer;
    const char* const state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    const char* const primary = result ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    answer.sqlState = state != nullptr ? state : "";
    answer.reason = OneLine(primary != nullptr ? primary : PQerrorMessage(conn));
    if (answer.reason.empty()) answer.reason = std::string("unexpected answer: ") + PQresStatus(status);
    // A connection that has gone has no code of its own, or the one of the
    // statement it went under.
    answer.outcome = PQstatus(conn) == CONNECTION_BAD ? Outcome::Unreachable : OutcomeOfSqlState(answer.sqlState);
    return answer;
}

}  // namespace veltra::database
