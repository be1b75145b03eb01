#pragma once
// Device records for the database tests, as a station would send them.
#include <chrono>
#include <cstdint>
#include <string>

#include "records/DeviceRecord.h"

namespace veltra::testing {

// A download that went through at `time`, on ttyUSB0, without serial number.
inline records::DeviceRecord Download(std::chrono::system_clock::time_point time, int exit = 0) {
    records::DeviceRecord record;
    record.time = time;
    record.port = "ttyUSB0";
    record.adapter = "FT232R USB UART";
    record.operation = "download";
    record.file = "/fw/dev.bin";
    record.size = 4096;
    record.sha256 = std::string(64, 'a');
    record.result = exit == 0 ? "Download successful" : "Download failed";
    record.bytes = exit == 0 ? 4096 : 128;
    record.seconds = 2.5;
    record.exit = exit;
    return record;
}

// March `day`, 2026, at `hours`:`minutes` UTC.
inline std::chrono::system_clock::time_point At(int day, int hours, int minutes = 0) {
    using namespace std::chrono;
    return sys_days(year(2026) / March / std::chrono::day(static_cast<unsigned>(day))) + std::chrono::hours(hours) +
           std::chrono::minutes(minutes);
}

}  // namespace veltra::testing
