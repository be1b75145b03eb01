/*
 * Writes one device's record as a line of JSON and reads such a line back, along with the
 * second-exact UTC time text both use. JsonOf puts the fixed fields in a fixed order and adds the
 * optional ones only when present. RecordOfJson needs every fixed field with the right kind, and
 * checks an optional field only when its key is there. Each small reader in the unnamed namespace
 * gives false for a missing key or a wrong kind, so one bad field refuses the whole line.
 */
#include "records/DeviceRecord.h"

#include <cstdio>
#include <limits>

#include "records/RecordJson.h"

namespace veltra::records {
namespace {

using Json = nlohmann::json;

// A number or null under the key is not text: false, and `into` stays as it was.
bool Text(const Json& object, const char* key, std::string& into) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

// A whole number in the range of T; a fraction or a number out of range is
// no field of ours.
template <typename T>
bool Whole(const Json& object, const char* key, T& into) {
    const auto found = object.find(key);
    if (found == object.end()) return false;
    // Unsigned values are checked against T's maximum alone, as they cannot fall below its
    // minimum; for T = int, 3000000000 is refused.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        into = static_cast<T>(value);
        return true;
    }
    if (!found->is_number_integer()) return false;
    const auto value = found->get<std::int64_t>();
    // The int64 value is compared with T's limits after promotion, so the same check serves int
    // and int64_t.
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return false;
    into = static_cast<T>(value);
    return true;
}

// JSON has no NaN or infinity: a time the clock could not tell is written
// as null, and read back as 0.
bool Number(const Json& object, const char* key, double& into) {
    const auto found = object.find(key);
    if (found == object.end()) return false;
    if (found->is_null()) {
        into = 0.0;
        return true;
    }
    // Whole numbers pass too and are turned into double.
    if (!found->is_number()) return false;
    into = found->get<double>();
    return true;
}

// `count` decimal digits from `at`, nothing else.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& into) {
    // The caller must make sure at + count lies within the text; ParseIsoUtc does so by checking
    // the length first.
    into = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        into = into * 10 + (text[i] - '0');
    }
    return true;
}

// The serial fields come together or not at all: a line with some of them
// was not written by JsonLine.
bool SerialOf(const Json& object, DeviceRecord& record) {
    // A line with none of the four keys has no serial; with any one, the number, pool and state
    // must all be there, and only rework may be left out.
    const bool any = object.contains("serial") || object.contains("serial_pool") ||
                     object.contains("serial_state") || object.contains("rework");
    if (!any) return true;
    SerialUse serial;
    std::string state;
    if (!Whole(object, "serial", serial.number) || !Text(object, "serial_pool", serial.pool) ||
        !Text(object, "serial_state", state)) {
        return false;
    }
    // Any state but these two refuses the line.
    if (state != "used" && state != "void") return false;
    serial.used = state == "used";
    if (const auto rework = object.find("rework"); rework != object.end()) {
        if (!rework->is_boolean()) return false;
        serial.rework = rework->get<bool>();
    }
    record.serial = std::move(serial);
    return true;
}

}  // namespace

nlohmann::ordered_json JsonOf(const DeviceRecord& record) {
    // ordered_json: the fields in the order the README lists them, for people
    // who read the file as well as for programs.
    nlohmann::ordered_json line = {
        {"time", IsoUtc(record.time)},
        {"port", record.port},
        {"adapter", record.adapter},
        {"device", record.device},
        {"operation", record.operation},
        {"file", record.file},
        {"size", record.size},
        {"sha256", record.sha256},
        {"result", record.result},
        {"bytes", record.bytes},
        {"seconds", record.seconds},
        {"exit", record.exit},
    };
    // A chip ID that is present but empty is still written as an empty chip_id, which tells a run
    // that asked for it apart from one that did not.
    if (record.chipId) line["chip_id"] = *record.chipId;
    if (!record.reason.empty()) line["reason"] = record.reason;
    if (record.serial) {
        line["serial"] = record.serial->number;
        line["serial_pool"] = record.serial->pool;
        line["serial_state"] = record.serial->used ? "used" : "void";
        // A false rework is left out, and RecordOfJson reads its absence as false.
        if (record.serial->rework) line["rework"] = true;
    }
    if (!record.deviceSha256.empty()) line["device_sha256"] = record.deviceSha256;
    return line;
}

std::optional<DeviceRecord> RecordOfJson(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    DeviceRecord record;
    std::string time;
    if (!Text(object, "time", time)) return std::nullopt;
    const auto when = ParseIsoUtc(time);
    if (!when) return std::nullopt;
    record.time = *when;
    // The && chain stops at the first missing or mistyped field, and the record is then dropped,
    // so no part of it is returned.
    const bool whole = Text(object, "port", record.port) && Text(object, "adapter", record.adapter) &&
                       Whole(object, "device", record.device) && Text(object, "operation", record.operation) &&
                       Text(object, "file", record.file) && Whole(object, "size", record.size) &&
                       Text(object, "sha256", record.sha256) && Text(object, "result", record.result) &&
                       Whole(object, "bytes", record.bytes) && Number(object, "seconds", record.seconds) &&
                       Whole(object, "exit", record.exit);
    if (!whole) return std::nullopt;
    if (object.contains("chip_id")) {
        std::string chipId;
        if (!Text(object, "chip_id", chipId)) return std::nullopt;
        record.chipId = std::move(chipId);
    }
    if (object.contains("reason") && !Text(object, "reason", record.reason)) return std::nullopt;
    if (!SerialOf(object, record)) return std::nullopt;
    if (object.contains("device_sha256") && !Text(object, "device_sha256", record.deviceSha256)) {
        return std::nullopt;
    }
    return record;
}

std::string JsonLine(const DeviceRecord& record) { return DumpLine(JsonOf(record)); }

// With exceptions off and no callback, text that fails to parse gives a discarded value, which is
// no object, so RecordOfJson returns nothing.
std::optional<DeviceRecord> ParseRecordLine(std::string_view line) {
    // No exceptions: a damaged line is an everyday thing for a reader of
    // files that a crash may have torn.
    return RecordOfJson(Json::parse(line.begin(), line.end(), nullptr, false));
}

// Time is floored to whole seconds, so 00:40:05.9 is written as 00:40:05. Before 1970, flooring
// goes to the earlier second and the earlier day, which keeps the date and the clock consistent:
// half a second before the epoch gives 1969-12-31T23:59:59Z.
std::string IsoUtc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto second = floor<seconds>(time);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss clock{second - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<std::chrono::system_clock::time_point> ParseIsoUtc(std::string_view text) {
    using namespace std::chrono;
    // "YYYY-MM-DDTHH:MM:SSZ", exactly as IsoUtc writes it.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!Digits(text, 0, 4, y) || !Digits(text, 5, 2, mo) || !Digits(text, 8, 2, d) || !Digits(text, 11, 2, h) ||
        !Digits(text, 14, 2, mi) || !Digits(text, 17, 2, s)) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // date.ok() refuses days a month does not have, such as 2025-02-29, and the bounds here refuse
    // a second of 60.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace veltra::records
