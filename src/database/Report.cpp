/*
 * Builds the report from two queries: device counts grouped by UTC day, station and the first 12
 * characters of the image hash, then each pool's numbers. The report is reset first and filled as
 * the rows are read. A failing query returns its answer at once, so production rows may be filled
 * while pools stay empty.
 */
#include "database/Report.h"

#include <string>

namespace veltra::database {
namespace {

// The days are counted from 1970-01-01 both ways, as std::chrono::sys_days counts them.
constexpr char kProduction[] =
    "SELECT (recorded_at AT TIME ZONE 'UTC')::date - DATE '1970-01-01',"
    " station, coalesce(left(image_sha256, 12), ''), count(*), count(*) FILTER (WHERE exit_code = 0)"
    " FROM device_record"
    " WHERE $1::int IS NULL OR recorded_at >= (DATE '1970-01-01' + $1::int)::timestamp AT TIME ZONE 'UTC'"
    " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";

// A number recorded both void and used counts as used only.
constexpr char kPools[] =
    "SELECT p.name, p.first_number, p.last_number, p.last_number - p.next_free + 1,"
    " coalesce((SELECT sum(l.last_number - l.first_number + 1) FROM serial_lease l WHERE l.pool = p.name), 0),"
    " (SELECT count(DISTINCT r.serial) FROM device_record r"
    "   WHERE r.serial_pool = p.name AND r.serial_state = 'used'),"
    " (SELECT count(DISTINCT r.serial) FROM device_record r"
    "   WHERE r.serial_pool = p.name AND r.serial_state = 'void' AND NOT EXISTS ("
    "     SELECT 1 FROM device_record u"
    "     WHERE u.serial_pool = r.serial_pool AND u.serial = r.serial AND u.serial_state = 'used'))"
    " FROM serial_pool p ORDER BY p.name";

}  // namespace

Answer ReadReport(Connection& connection, std::optional<std::chrono::sys_days> since, Report& report) {
    report = Report();
    // The single parameter stays NULL without `since`, which makes the query's WHERE hold for
    // every record.
    Parameters from{std::nullopt};
    // The day is passed as its count since the epoch: day 100 is sent as "100" and compared from
    // that day's UTC midnight on.
    if (since) from[0] = std::to_string(since->time_since_epoch().count());
    Rows rows;
    if (Answer read = connection.Execute(kProduction, from, &rows); !read.Ok()) return read;
    for (std::size_t i = 0; i < rows.Count(); ++i) {
        ProductionRow row;
        // A NULL day count falls back to 0, the epoch's day.
        row.day = std::chrono::sys_days(std::chrono::days(rows.Integer(i, 0).value_or(0)));
        row.station = rows.Text(i, 1);
        row.firmware = rows.Text(i, 2);
        row.devices = rows.Integer(i, 3).value_or(0);
        row.succeeded = rows.Integer(i, 4).value_or(0);
        row.failed = row.devices - row.succeeded;
        // Zero devices gives a yield of 0 rather than a division by zero. For example, 8 succeeded
        // of 10 gives 0.8.
        row.yield = row.devices == 0 ? 0.0 : static_cast<double>(row.succeeded) / static_cast<double>(row.devices);
        report.production.push_back(std::move(row));
    }

    // Rows is reused; a successful Execute replaces its contents with the pools query's rows.
    if (Answer read = connection.Execute(kPools, {}, &rows); !read.Ok()) return read;
    for (std::size_t i = 0; i < rows.Count(); ++i) {
        PoolRow pool;
        pool.name = rows.Text(i, 0);
        pool.first = rows.Integer(i, 1).value_or(0);
        pool.last = rows.Integer(i, 2).value_or(0);
        // Free is last_number - next_free + 1: a pool of 1 to 1000 with next_free 801 has 200
        // free.
        pool.free = rows.Integer(i, 3).value_or(0);
        const std::int64_t leased = rows.Integer(i, 4).value_or(0);
        pool.used = rows.Integer(i, 5).value_or(0);
        pool.voided = rows.Integer(i, 6).value_or(0);
        // What was leased minus distinct used and void numbers: 1000 leased, 600 used and 10 void
        // leave 390.
        pool.leasedUnused = leased - pool.used - pool.voided;
        report.pools.push_back(std::move(pool));
    }
    return {};
}

}  // namespace veltra::database
