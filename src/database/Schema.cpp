#include "database/Schema.h"

#include <iterator>
#include <span>
#include <string>

#include "database/Transaction.h"

namespace veltra::database {
namespace {

// The version this database's tables have; 0 before any setup.
constexpr char kVersionTable[] =
    "CREATE TABLE IF NOT EXISTS veltra_schema ("
    " only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
    " version int NOT NULL,"
    " set_up_at timestamptz NOT NULL DEFAULT now())";

// The lock that setups take in turn, for the rest of their transaction: any
// number will do that nothing else in the database locks.
constexpr char kSetUpLock[] = "SELECT pg_advisory_xact_lock(7310466011289405)";

// From no tables to version 1. Every statement of a step finds what it
// creates there already without harm: a step may run again after the
// recorded version was set back by hand.
constexpr const char* kToVersion1[] = {
    // One row a device, as its station recorded it; a station numbers its
    // records, so that sending one twice stores it once.
    "CREATE TABLE IF NOT EXISTS device_record ("
    " station text NOT NULL,"
    " seq bigint NOT NULL,"
    " recorded_at timestamptz NOT NULL,"
    " port text NOT NULL,"
    " adapter text,"
    " device int,"
    " operation text NOT NULL,"
    " file text,"
    " size bigint,"
    " result text NOT NULL,"
    " exit_code int NOT NULL,"
    " bytes bigint,"
    " seconds double precision,"
    " image_sha256 text,"
    " serial bigint,"
    " serial_pool text,"
    " serial_state text CHECK (serial_state IN ('used', 'void')),"
    " rework boolean NOT NULL DEFAULT false,"
    " device_image_sha256 text,"
    " chip_id text,"
    " reason text,"
    " received_at timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (station, seq),"
    " CHECK ((serial IS NULL) = (serial_pool IS NULL) AND (serial IS NULL) = (serial_state IS NULL)))",
    "CREATE INDEX IF NOT EXISTS device_record_recorded_at ON device_record (recorded_at)",
    "CREATE INDEX IF NOT EXISTS device_record_serial ON device_record (serial_pool, serial)"
    " WHERE serial IS NOT NULL",
    // The serial number a chip was given before, for its rework.
    "CREATE INDEX IF NOT EXISTS device_record_chip ON device_record (serial_pool, chip_id)"
    " WHERE serial_state = 'used'",
    // Serial numbers first_number to last_number, handed out in leases from
    // next_free on.
    "CREATE TABLE IF NOT EXISTS serial_pool ("
    " name text PRIMARY KEY,"
    " first_number bigint NOT NULL CHECK (first_number >= 0),"
    " last_number bigint NOT NULL,"
    " next_free bigint NOT NULL,"
    " created_at timestamptz NOT NULL DEFAULT now(),"
    " CHECK (first_number <= last_number),"
    " CHECK (next_free BETWEEN first_number AND last_number + 1))",
    "CREATE TABLE IF NOT EXISTS serial_lease ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " pool text NOT NULL REFERENCES serial_pool (name),"
    " station text NOT NULL,"
    " first_number bigint NOT NULL,"
    " last_number bigint NOT NULL,"
    " leased_at timestamptz NOT NULL DEFAULT now(),"
    " CHECK (first_number <= last_number))",
    "CREATE INDEX IF NOT EXISTS serial_lease_pool ON serial_lease (pool)",
};

// kSteps[n] brings the tables from version n to n + 1.
constexpr std::span<const char* const> kSteps[] = {kToVersion1};
static_assert(std::size(kSteps) == kSchemaVersion, "every version needs its step");

constexpr char kRunSetup[] = ": run veltra-records setup";

// The version recorded; 0 when none is.
Answer RecordedVersion(Connection& connection, int& version) {
    Rows rows;
    Answer answer = connection.Execute("SELECT version FROM veltra_schema", {}, &rows);
    if (answer.Ok()) version = rows.Count() == 0 ? 0 : static_cast<int>(rows.Integer(0, 0).value_or(0));
    return answer;
}

std::string Newer(int version) {
    return "schema version " + std::to_string(version) + " is newer than this program's " +
           std::to_string(kSchemaVersion) + ": use a newer veltra-records";
}

}  // namespace

Answer SetUpSchema(Connection& connection) {
    return InTransaction(connection, [&connection]() -> Answer {
        // A second setup waits here until the first has committed, then
        // finds the tables as the first left them.
        if (Answer locked = connection.Execute(kSetUpLock); !locked.Ok()) return locked;
        if (Answer made = connection.Execute(kVersionTable); !made.Ok()) return made;
        int recorded = 0;
        if (Answer read = RecordedVersion(connection, recorded); !read.Ok()) return read;
        if (recorded > kSchemaVersion) return Answer::Refusal(Newer(recorded));
        if (recorded == kSchemaVersion) return {};
        for (int version = recorded; version < kSchemaVersion; ++version) {
            for (const char* const statement : kSteps[version]) {
                if (Answer done = connection.Execute(statement); !done.Ok()) return done;
            }
        }
        return connection.Execute(
            "INSERT INTO veltra_schema (version) VALUES ($1)"
            " ON CONFLICT (only_row) DO UPDATE SET version = excluded.version, set_up_at = now()",
            {std::to_string(kSchemaVersion)});
    });
}

Answer CheckSchema(Connection& connection) {
    int version = 0;
    Answer answer = RecordedVersion(connection, version);
    if (answer.sqlState == "42P01") return Answer::Refusal(std::string("no schema") + kRunSetup);  // no such table
    if (!answer.Ok()) return answer;
    if (version < kSchemaVersion) {
        return Answer::Refusal("schema version " + std::to_string(version) + " is older than " +
                               std::to_string(kSchemaVersion) + kRunSetup);
    }
    if (version > kSchemaVersion) return Answer::Refusal(Newer(version));
    return {};
}

}  // namespace veltra::database
