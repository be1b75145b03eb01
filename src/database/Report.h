#pragma once
// What the records add up to: the devices of each day, station and firmware,
// and where each pool's numbers are.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/Connection.h"

namespace veltra::database {

// The devices one station ran with one firmware on one day (UTC).
struct ProductionRow {
    std::chrono::sys_days day;
    std::string station;
    std::string firmware;  // the first 12 hex digits of the image's SHA-256; empty when none was read
    std::int64_t devices = 0;
    std::int64_t succeeded = 0;  // exit code 0
    std::int64_t failed = 0;
    double yield = 0;  // succeeded / devices
};

// A pool's numbers: used and void count each number once, whatever the
// records that name it; a number used once counts as used. Leased-unused is
// what the leases hold beyond those; free, what was never leased.
struct PoolRow {
    std::string name;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t used = 0;
    std::int64_t voided = 0;
    std::int64_t leasedUnused = 0;
    std::int64_t free = 0;
};

struct Report {
    std::vector<ProductionRow> production;  // by day, station, firmware
    std::vector<PoolRow> pools;             // by name, whatever their records' days
};

// The records from the start of `since` (UTC) on, or all of them.
Answer ReadReport(Connection& connection, std::optional<std::chrono::sys_days> since, Report& report);

}  // namespace veltra::database
