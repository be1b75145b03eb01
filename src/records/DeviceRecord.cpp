#include "records/DeviceRecord.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace veltra::records {

std::string JsonLine(const DeviceRecord& record) {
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
    if (record.chipId) line["chip_id"] = *record.chipId;
    if (!record.reason.empty()) line["reason"] = record.reason;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
}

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

}  // namespace veltra::records
