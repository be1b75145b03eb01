#pragma once
// Pools of serial numbers, leased to the stations in blocks: no number is
// ever leased twice.
#include <cstdint>
#include <optional>
#include <string_view>

#include "database/Connection.h"

namespace veltra::database {

// A new pool of the numbers `first` to `last`. Refused when a pool of that
// name exists, or the numbers are no range of numbers from 0 on.
Answer AddPool(Connection& connection, std::string_view name, std::int64_t first, std::int64_t last);

// The numbers first to last, both leased.
struct Lease {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t Count() const { return last - first + 1; }
};

struct Leasing {
    Answer answer;               // Ok also when the pool has no number left
    std::optional<Lease> lease;  // nothing when the pool is spent

    bool Spent() const { return answer.Ok() && !lease; }
};

// Leases `count` numbers of `pool` to `station`, fewer when fewer are left,
// the lowest free ones, in one transaction; stations leasing at once wait for
// each other. Refused for a pool that does not exist ("no serial pool NAME").
Leasing TakeLease(Connection& connection, std::string_view pool, std::string_view station, std::int64_t count);

// The last number of `pool`, to see before any port opens that every number
// fits the device; refused for a pool that does not exist.
Answer PoolLast(Connection& connection, std::string_view pool, std::int64_t& last);

}  // namespace veltra::database
