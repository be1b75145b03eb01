#pragma once
// The record of one device a run has flashed or tried to flash: one JSON
// object a line of the record file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace veltra::records {

// What one line of the record file says about one device.
struct DeviceRecord {
    std::chrono::system_clock::time_point time;  // when the device's run ended
    std::string port;                            // as the operator named it
    std::string adapter;                         // the port list's description; empty when none
    int device = 1;                              // the running number on the port
    std::string operation;                       // "download", "rom" or "restore-eeprom"
    std::string file;                            // as the operator named it (the backup, for a restore)
    std::int64_t size = 0;                       // bytes of the image; 0 when none was read
    std::string sha256;                          // of the image as sent; empty when none was read
    std::string result;                          // the closing text
    std::int64_t bytes = 0;                      // bytes the device took (download), records written × 128 (rom)
                                                 // or the backup's bytes written back (restore-eeprom)
    double seconds = 0.0;                        // the device's run time
    int exit = 0;                                // the code the device would have given alone
    // The chip's unique ID in lowercase hex when the run asks for it, empty
    // when it was not read; no field at all when the run does not ask.
    std::optional<std::string> chipId;
    std::string reason;  // why the line is as it is ("chip ID unreadable"); no field when empty
};

// The record as one line of JSON, ending with '\n'. Text that is no valid
// UTF-8 (a file name on Linux may be any bytes) has U+FFFD in its place.
// "chip_id" and "reason" follow "exit" only when there are any, so that the
// lines of a run without a chip ID stay as they always were.
std::string JsonLine(const DeviceRecord& record);

// "2026-12-11T00:40:05Z": ISO 8601 in UTC, to the second.
std::string IsoUtc(std::chrono::system_clock::time_point time);

}  // namespace veltra::records
