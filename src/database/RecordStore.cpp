/*
 * Stores device records in the device_record table and looks up the serial number a chip was last
 * recorded as using. InsertRecords cuts the records into chunks that fit one statement's
 * parameters. For each chunk, InsertStatement builds the placeholders and AddValues fills the
 * values, both in kColumns order, all inside one transaction. The conflict clause on (station,
 * seq) skips records already stored, so sending a batch again stores nothing twice.
 * UsedSerialOfChip lowercases the chip ID before querying, to match how records keep it.
 */
#include "database/RecordStore.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <string>

#include "database/Transaction.h"
#include "database/Utf8Text.h"

namespace veltra::database {
namespace {

using records::DeviceRecord;

// In the order AddValues gives the values.
constexpr const char* kColumns[] = {
    "station",      "seq",    "recorded_at",         "port",    "adapter", "device",       "operation", "file",
    "size",         "result", "exit_code",           "bytes",   "seconds", "image_sha256", "serial",    "serial_pool",
    "serial_state", "rework", "device_image_sha256", "chip_id", "reason",
};
// Integer division rounds down, so a full chunk of records never needs more than kMostParameters
// values. AddValues must append exactly kColumnCount values per record, or the placeholders and
// the values no longer line up.
constexpr std::size_t kColumnCount = std::size(kColumns);
// As many records as one statement's values can hold.
constexpr std::size_t kRecordsPerStatement = kMostParameters / kColumnCount;

// "2026-12-11T00:40:05.123456Z": the record's time to the microsecond, as
// the database keeps it.
std::string TimeText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // The two floors split the time into whole seconds and 0 to 999999 microseconds, even before
    // the epoch. IsoUtc's 'Z' is cut off and added back after the fraction, so 40.123456 s prints
    // as "...:40.123456Z".
    const auto micro = floor<microseconds>(time);
    const auto second = floor<seconds>(micro);
    const std::string whole = records::IsoUtc(second);  // ends with 'Z'
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06lldZ", static_cast<long long>((micro - second).count()));
    return whole.substr(0, whole.size() - 1) + fraction;
}

// Text that is empty where the record keeps nothing, as NULL.
std::optional<std::string> Unless(const std::string& text) {
    // Only empty text becomes NULL; anything else goes through ValidUtf8, as the required columns
    // do.
    if (text.empty()) return std::nullopt;
    return ValidUtf8(text);
}

std::string Number(double value) {
    char text[32];
    // to_chars without a format writes the shortest text that reads back as the same double, so
    // 1.5 becomes "1.5".
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : "NaN";
}

void AddValues(Parameters& values, std::string_view station, const StationRecord& numbered) {
    const DeviceRecord& r = numbered.record;
    values.emplace_back(ValidUtf8(station));
    values.emplace_back(std::to_string(numbered.seq));
    values.emplace_back(TimeText(r.time));
    values.emplace_back(ValidUtf8(r.port));
    values.emplace_back(Unless(r.adapter));
    values.emplace_back(std::to_string(r.device));
    values.emplace_back(ValidUtf8(r.operation));
    values.emplace_back(Unless(r.file));
    // An image of 0 bytes is one; no image is none.
    values.emplace_back(r.sha256.empty() ? std::nullopt : std::optional(std::to_string(r.size)));
    values.emplace_back(ValidUtf8(r.result));
    values.emplace_back(std::to_string(r.exit));
    values.emplace_back(std::to_string(r.bytes));
    values.emplace_back(Number(r.seconds));
    values.emplace_back(Unless(r.sha256));
    // Without a serial, number, pool and state are all NULL, as the table's CHECK requires of them
    // together. Rework still gets "false", because that column is NOT NULL.
    if (r.serial) {
        values.emplace_back(std::to_string(r.serial->number));
        values.emplace_back(ValidUtf8(r.serial->pool));
        values.emplace_back(r.serial->used ? "used" : "void");
        values.emplace_back(r.serial->rework ? "true" : "false");
    } else {
        values.insert(values.end(), 3, std::nullopt);
        values.emplace_back("false");
    }
    values.emplace_back(Unless(r.deviceSha256));
    // A chip ID that is present but empty is stored as NULL too.
    values.emplace_back(r.chipId ? Unless(*r.chipId) : std::nullopt);
    values.emplace_back(Unless(r.reason));
}

// INSERT ... VALUES ($1, ..., $21), ($22, ...) for `count` records.
std::string InsertStatement(std::size_t count) {
    std::string sql = "INSERT INTO device_record (";
    for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (c > 0) sql += ", ";
        sql += kColumns[c];
    }
    sql += ") VALUES ";
    std::size_t placeholder = 1;
    // The placeholder counter runs on across rows: for two records the rows are ($1…$21) and
    // ($22…$42).
    for (std::size_t row = 0; row < count; ++row) {
        sql += row == 0 ? "(" : ", (";
        for (std::size_t c = 0; c < kColumnCount; ++c) {
            if (c > 0) sql += ", ";
            sql += '$' + std::to_string(placeholder++);
        }
        sql += ')';
    }
    sql += " ON CONFLICT (station, seq) DO NOTHING";
    return sql;
}

}  // namespace

// An empty span answers Ok without starting a transaction.
Answer InsertRecords(Connection& connection, std::string_view station, std::span<const StationRecord> records) {
    if (records.empty()) return {};
    return InTransaction(connection, [&]() -> Answer {
        // The last chunk takes what remains: if a statement held 4 records, 10 records would go as
        // chunks of 4, 4 and 2.
        for (std::size_t start = 0; start < records.size(); start += kRecordsPerStatement) {
            const std::span<const StationRecord> chunk =
                records.subspan(start).first(std::min(kRecordsPerStatement, records.size() - start));
            Parameters values;
            values.reserve(chunk.size() * kColumnCount);
            for (const StationRecord& record : chunk) AddValues(values, station, record);
            // The first refused chunk's answer leaves the loop and is what the transaction
            // callback returns.
            if (Answer stored = connection.Execute(InsertStatement(chunk.size()), values); !stored.Ok()) {
                return stored;
            }
        }
        return {};
    });
}

Answer UsedSerialOfChip(Connection& connection, std::string_view pool, std::string_view chipIdHex,
                        std::optional<std::int64_t>& serial) {
    // Cleared first, so the caller finds nothing in `serial` on failure or when no row matches.
    serial.reset();
    // The records keep a chip's ID in lowercase.
    std::string chip(chipIdHex);
    // tolower gets an unsigned char, since a negative char value is undefined for it.
    for (char& c : chip) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Rows rows;
    Answer answer = connection.Execute(
        "SELECT serial FROM device_record WHERE serial_pool = $1 AND chip_id = $2 AND serial_state = 'used'"
        " ORDER BY recorded_at DESC, received_at DESC LIMIT 1",
        {std::string(pool), chip}, &rows);
    // With several used records for the chip, the ordering picks the latest recorded, then the
    // latest received.
    if (answer.Ok() && rows.Count() > 0) serial = rows.Integer(0, 0);
    return answer;
}

}  // namespace veltra::database
