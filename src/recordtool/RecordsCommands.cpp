/*
 * Carries out one parsed command and turns what happened into an exit code. RunRecordsCommand
 * answers Help and Version without a database and hands Ship to the outbox's own sender, which
 * connects by itself. The other commands share one connection, made with kConnectTimeout. Setup
 * runs on it at once, while AddPool and Report first need CheckSchema to pass. Every path writes
 * one success line to `out`, or one line to `err` that starts with kProgram.
 */
#include "recordtool/RecordsCommands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "database/Connection.h"
#include "database/Report.h"
#include "database/Schema.h"
#include "database/SharedRecord.h"
#include "records/Outbox.h"
#include "database/SerialPools.h"
#include "recordtool/ReportText.h"

namespace veltra::recordtool {
namespace {

using database::Answer;
using database::Outcome;

constexpr char kProgram[] = "veltra-records: ";

// A request the database did not carry out: refused, it is the request's
// fault; a connection lost on the way leaves no database to work with.
int Failed(const Answer& answer, std::ostream& err) {
    err << kProgram << answer.reason << '\n';
    // Only a lost connection counts as having no database (exit 5); any other outcome is a refusal
    // (exit 1).
    return answer.outcome == Outcome::Unreachable ? kExitNoDatabase : kExitRefused;
}

int Setup(database::Connection& connection, std::ostream& out, std::ostream& err) {
    const Answer answer = database::SetUpSchema(connection);
    if (!answer.Ok()) return Failed(answer, err);
    out << "The database has the tables of version " << database::kSchemaVersion << ".\n";
    return kExitSuccess;
}

int AddPool(const RecordsCommand& command, database::Connection& connection, std::ostream& out, std::ostream& err) {
    const Answer answer = database::AddPool(connection, command.pool, command.first, command.last);
    if (!answer.Ok()) return Failed(answer, err);
    out << "Pool " << command.pool << ": the numbers " << command.first << " to " << command.last << ".\n";
    return kExitSuccess;
}

int Report(const RecordsCommand& command, database::Connection& connection, std::ostream& out, std::ostream& err) {
    database::Report report;
    const Answer answer = database::ReadReport(connection, command.since, report);
    if (!answer.Ok()) return Failed(answer, err);
    out << ReportText(report, command.since);
    return kExitSuccess;
}

// The station's records that wait in its outbox, sent as its own sender
// would: by the station's name the folder holds, each record once.
int Ship(const RecordsCommand& command, std::ostream& out, std::ostream& err) {
    // An empty --outbox means the user's own folder, from DefaultOutboxDir.
    const std::string dir = command.outbox.empty() ? records::DefaultOutboxDir() : command.outbox;
    std::string reason;
    const std::optional<std::string> station = records::StationOfOutbox(dir, reason);
    if (!station) {
        // No station with a reason is a failure and exits with kExitNoDatabase. No station and no
        // reason means nothing waits, which counts as success.
        if (!reason.empty()) {
            err << kProgram << reason << '\n';
            return kExitNoDatabase;
        }
        out << "The outbox " << dir << " holds no records.\n";
        return kExitSuccess;
    }
    // The sender is built from the command's conninfo, the station the folder named and the folder
    // itself; its other fields stay empty or zero.
    database::SharedRecord shared({command.conninfo, *station, dir, {}, 0, {}});
    std::string problem;
    std::optional<std::int64_t> poolLast;
    // Any opening other than Ready ends the command with the problem Open reported, before
    // anything is sent.
    if (shared.Open(problem, poolLast) != database::Opening::Ready) {
        err << kProgram << problem << '\n';
        return kExitNoDatabase;
    }
    // SendAll returns how many records still wait; 0 means the outbox was emptied. For example, 1
    // prints "1 record of station ...", and 3 prints "3 records ...".
    const std::int64_t waiting = shared.SendAll(problem);
    if (waiting > 0) {
        err << kProgram << waiting << (waiting == 1 ? " record of station " : " records of station ") << *station
            << " wait in the outbox " << dir << ": " << problem << '\n';
        return kExitNoDatabase;
    }
    out << "The outbox " << dir << " of station " << *station << " is empty.\n";
    return kExitSuccess;
}

}  // namespace

int RunRecordsCommand(const RecordsCommand& command, std::ostream& out, std::ostream& err) {
    if (command.action == RecordsAction::Help) {
        out << kRecordsUsage;
        return kExitSuccess;
    }
    if (command.action == RecordsAction::Version) {
        out << kRecordsVersion << '\n';
        return kExitSuccess;
    }

    // The outbox's sender connects, and tells, on its own.
    if (command.action == RecordsAction::Ship) return Ship(command, out, err);

    // Only the masked form goes into the messages below; the raw conninfo is passed only to
    // Connect.
    const std::string where = database::MaskedConninfo(command.conninfo);
    database::Connection connection;
    const Answer connected = database::Connect(command.conninfo, kConnectTimeout, connection);
    if (!connected.Ok()) {
        err << kProgram
            << (connected.outcome == Outcome::Unreachable ? "no answer from the database "
                                                          : "the database refused the connection ")
            << '(' << where << "): " << connected.reason << '\n';
        return kExitNoDatabase;
    }
    // Setup comes before the schema check because it creates the tables whose absence that check
    // would report.
    if (command.action == RecordsAction::Setup) return Setup(connection, out, err);

    // The other commands need the tables of this version.
    if (const Answer schema = database::CheckSchema(connection); !schema.Ok()) {
        // A missing or other-version schema exits with kExitNoDatabase, whatever the answer's
        // outcome.
        err << kProgram << schema.reason << " (" << where << ")\n";
        return kExitNoDatabase;
    }
    switch (command.action) {
        case RecordsAction::AddPool: return AddPool(command, connection, out, err);
        case RecordsAction::Report: return Report(command, connection, out, err);
        // These actions have already returned above; listing them keeps every RecordsAction named
        // in the switch.
        case RecordsAction::Setup:
        case RecordsAction::Ship:
        case RecordsAction::Help:
        case RecordsAction::Version: break;
    }
    return kExitSuccess;
}

}  // namespace veltra::recordtool
