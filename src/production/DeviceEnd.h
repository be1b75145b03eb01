#pragma once
// What one device's run came to, and what a line of devices came to: values
// the front ends render, and the records keep.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "production/Verdict.h"
#include "records/DeviceRecord.h"
#include "rombootloader/FlashingRun.h"

namespace veltra::production {

struct DeviceEnd {
    int number = 0;  // the device's number on its port
    // The closing text: the download's status line, the ROM run's last words,
    // or the box that said why a run ended before it reached the device.
    std::string closing;
    Verdict verdict = Verdict::Succeeded;
    std::chrono::steady_clock::duration elapsed{};
    std::int64_t bytes = 0;  // the download's bytes taken; the ROM run's records written × 128
    rom::ChipIdReading chipId;  // NotAsked when the line asks for none, or the run never came to ask
    // The run ended before it reached the device (a file or port problem):
    // its closing is the box that said why, not the run's own last words.
    bool beforeTheLine = false;
    // The device's run cannot go on to the next device (a backup that could
    // not be kept): the line ends after it.
    bool endsLine = false;
    // The serial number the device was sent, when the line gives numbers and
    // its bytes may have reached the device; and the SHA-256 of what it
    // received, when that differs from the image.
    std::optional<records::SerialUse> serial;
    std::string deviceSha256;
};

// "#1 Successful - 1024 Bytes in 3.4 s", and ", chip ID 0a1b..." or
// ", chip ID unreadable" when the chip was asked for it, and ", serial 1001"
// (or ", serial void 1001" for a device that failed) when it was sent one.
std::string DeviceLine(const DeviceEnd& end);

// The chip's ID for the records: lowercase hex when read, else empty; and
// why a line has none: "chip ID unreadable" when it was refused.
std::string ChipIdHex(const rom::ChipIdReading& chipId);
std::string ChipIdReason(const rom::ChipIdReading& chipId);

// What a line of devices came to.
struct LineTally {
    int devices = 0;
    int succeeded = 0;
    int failed = 0;
    int reconnects = 0;  // times the port came back after it had gone
    Verdict firstFailure = Verdict::Succeeded;
    // When the first failure came: of several lines, the earliest one's is
    // the station's.
    std::chrono::steady_clock::time_point firstFailureAt{};

    // Counts a device's end.
    void Count(Verdict verdict);
    // Notes a failure of the line's own (a port that did not come back), or
    // of a device; only the first is kept.
    void Fail(Verdict verdict);
    // The counts of `other` added; its failures are not.
    LineTally& operator+=(const LineTally& other);
};

// "2 devices: 1 succeeded, 1 failed", and ", 1 reconnect" once the port has
// come back.
std::string TallyLine(const LineTally& tally);

}  // namespace veltra::production
