#pragma once
// The device records in the database: a station's records stored once each,
// and the serial number a chip was given before.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "database/Connection.h"
#include "records/DeviceRecord.h"

namespace veltra::database {

// A device record with the number its station gave it: one station never
// gives two records the same number.
struct StationRecord {
    std::int64_t seq = 0;
    records::DeviceRecord record;
};

// Stores the records of `station` in one transaction. A record whose number
// the station's records have already is left as it is, so a batch sent again
// after a lost answer is stored once.
Answer InsertRecords(Connection& connection, std::string_view station, std::span<const StationRecord> records);

// The number recorded as used for the chip with this ID (hex, as the records
// keep it) in `pool`: what a rework of it gets again. Nothing in `serial`
// when the chip has none there.
Answer UsedSerialOfChip(Connection& connection, std::string_view pool, std::string_view chipIdHex,
                        std::optional<std::int64_t>& serial);

}  // namespace veltra::database
