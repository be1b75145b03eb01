/*
 * Manages serial-number pools in the serial_pool and serial_lease tables. AddPool checks the range
 * before inserting a pool whose next_free starts at its first number. TakeLease locks the pool row
 * inside a transaction, moves next_free past the block and records the lease, so stations leasing
 * at the same time take turns. PoolLast reads a pool's last number only.
 */
#include "database/SerialPools.h"

#include <algorithm>
#include <limits>
#include <string>

#include "database/Transaction.h"

namespace veltra::database {
namespace {

std::string NoPool(std::string_view pool) { return "no serial pool " + std::string(pool); }

}  // namespace

Answer AddPool(Connection& connection, std::string_view name, std::int64_t first, std::int64_t last) {
    // These checks refuse a bad range before any statement reaches the database.
    if (first < 0) return Answer::Refusal("a pool's numbers start at 0 or above, not at " + std::to_string(first));
    if (first > last) {
        return Answer::Refusal("a pool's first number " + std::to_string(first) + " is past its last " +
                               std::to_string(last));
    }
    // The pool's next free number is one past its last when it is spent.
    if (last == std::numeric_limits<std::int64_t>::max()) {
        return Answer::Refusal("a pool's last number is below " + std::to_string(last));
    }
    Rows rows;
    // $2 is used twice, so next_free starts at the first number.
    Answer answer = connection.Execute(
        "INSERT INTO serial_pool (name, first_number, last_number, next_free) VALUES ($1, $2, $3, $2)"
        " ON CONFLICT (name) DO NOTHING RETURNING name",
        {std::string(name), std::to_string(first), std::to_string(last)}, &rows);
    // DO NOTHING returns no row when the name already exists, which turns the duplicate into a
    // refusal instead of a server error.
    if (answer.Ok() && rows.Count() == 0) return Answer::Refusal("pool " + std::string(name) + " exists");
    return answer;
}

Leasing TakeLease(Connection& connection, std::string_view pool, std::string_view station, std::int64_t count) {
    Leasing leasing;
    // A count below one is refused before any database work.
    if (count < 1) {
        leasing.answer = Answer::Refusal("a lease is of one number or more, not " + std::to_string(count));
        return leasing;
    }
    // Set only after both writes succeed, and copied out only when the whole transaction answers
    // Ok.
    std::optional<Lease> taken;
    leasing.answer = InTransaction(connection, [&]() -> Answer {
        // The pool's row stays locked until the commit: a station leasing
        // at the same time waits here, then reads what this one left.
        Rows rows;
        Answer read = connection.Execute("SELECT last_number, next_free FROM serial_pool WHERE name = $1 FOR UPDATE",
                                         {std::string(pool)}, &rows);
        if (!read.Ok()) return read;
        if (rows.Count() == 0) return Answer::Refusal(NoPool(pool));
        const std::int64_t last = rows.Integer(0, 0).value_or(0);
        const std::int64_t next = rows.Integer(0, 1).value_or(0);
        // With last 1000 and next 991, 10 numbers are left. A count of 25 leases 991 to 1000 and
        // sets next_free to 1001; a count of 5 leases 991 to 995 and sets it to 996.
        const std::int64_t left = last - next + 1;
        // A spent pool answers Ok with no lease, which Leasing::Spent reports.
        if (left <= 0) return {};  // spent: nothing to change
        const Lease lease{next, next + std::min(count, left) - 1};
        Answer moved = connection.Execute("UPDATE serial_pool SET next_free = $2 WHERE name = $1",
                                          {std::string(pool), std::to_string(lease.last + 1)});
        if (!moved.Ok()) return moved;
        Answer noted = connection.Execute(
            "INSERT INTO serial_lease (pool, station, first_number, last_number) VALUES ($1, $2, $3, $4)",
            {std::string(pool), std::string(station), std::to_string(lease.first), std::to_string(lease.last)});
        if (!noted.Ok()) return noted;
        taken = lease;
        return {};
    });
    if (leasing.answer.Ok()) leasing.lease = taken;
    return leasing;
}

Answer PoolLast(Connection& connection, std::string_view pool, std::int64_t& last) {
    Rows rows;
    Answer answer =
        connection.Execute("SELECT last_number FROM serial_pool WHERE name = $1", {std::string(pool)}, &rows);
    if (!answer.Ok()) return answer;
    // A missing pool is refused, and `last` is left untouched.
    if (rows.Count() == 0) return Answer::Refusal(NoPool(pool));
    last = rows.Integer(0, 0).value_or(0);
    return answer;
}

}  // namespace veltra::database
