#pragma once
// The record of one device a run has flashed or tried to flash: one JSON
// object a line of the record file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::records {

// The serial number a device was given, or that was spent on it.
struct SerialUse {
    std::string pool;
    std::int64_t number = 0;
    bool used = false;    // false: void, spent on a device that failed
    bool rework = false;  // the number the chip already had, given again
};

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
    std::optional<SerialUse> serial;  // nothing when the run gives no serial numbers
    std::string deviceSha256;         // of what the device got; empty when it got the file's bytes
};

// The record as one line of JSON, ending with '\n'. Text that is no valid
// UTF-8 (a file name on Linux may be any bytes) has U+FFFD in its place.
// "chip_id" and "reason" follow "exit" only when there are any, and after
// them "serial", "serial_pool", "serial_state" ("used" or "void"), "rework"
// (only when true) and "device_sha256", again only when there are any: the
// lines of a run without them stay as they always were.
std::string JsonLine(const DeviceRecord& record);

// The record of one such line (with or without its '\n'; fields it does not
// know are passed over): nothing when the line is no JSON object or a field
// is missing or of the wrong kind. The time comes back to the second, as the
// line holds it.
std::optional<DeviceRecord> ParseRecordLine(std::string_view line);

// "2026-12-11T00:40:05Z": ISO 8601 in UTC, to the second.
std::string IsoUtc(std::chrono::system_clock::time_point time);
// The time of such a text; nothing for any other text.
std::optional<std::chrono::system_clock::time_point> ParseIsoUtc(std::string_view text);

}  // namespace veltra::records
