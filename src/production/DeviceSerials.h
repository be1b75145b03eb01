#pragma once
// One port's serial numbers: the number held for the next device, written
// into what that device receives, and settled by how its run ended: used
// when it succeeded, void when its bytes may have reached a device that then
// failed, given back when they never left the station.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "database/SharedRecord.h"
#include "firmware/FirmwareImage.h"
#include "production/DeviceEnd.h"
#include "production/LineOperator.h"
#include "production/LineOptions.h"
#include "rombootloader/FlashingRun.h"

namespace veltra::production {

// Where the number goes in what the device receives: the place in the image
// file (a download, or a ROM image record), or in the kept EEPROM (a ROM run
// with --keep-eeprom). Nothing when its bytes do not lie wholly inside what
// the device receives, with the text that says so in `problem`.
struct SerialPlace {
    bool inKeptEeprom = false;
    std::size_t offset = 0;
};
std::optional<SerialPlace> PlaceOfSerial(const LineOptions& options, const FirmwareImage& image,
                                         std::string& problem);

class DeviceSerials {
public:
    // `shared` null or without a pool: no numbers, and every call but Hold
    // does nothing. `place` as PlaceOfSerial found it for the image.
    DeviceSerials(database::SharedRecord* shared, const LineOptions& options, SerialPlace place, LineOperator& op);
    ~DeviceSerials();  // a number still held goes back to the book
    DeviceSerials(const DeviceSerials&) = delete;
    DeviceSerials& operator=(const DeviceSerials&) = delete;

    bool Active() const { return shared_ != nullptr; }
    const SerialPlace& Place() const { return place_; }

    // Before the line waits for the next device: a number held for it,
    // waited for while none is leased (the port's wait says why). False when
    // `stop` ended the wait, or the lease book failed (told).
    bool Hold(std::stop_token stop);

    // A download's image with the held number written in.
    FirmwareImage Stamped(const FirmwareImage& image);
    // A ROM run's bytes of its own for `chip`: the number a chip with its ID
    // was given before (a rework), else the held one.
    rom::ChipPatch PatchFor(const rom::ChipIdReading& chip, const FirmwareImage& image);

    // The device's run has ended; `bytesLeft`: what it was sent may have
    // reached it. Puts the number and the hash of what the device received
    // into `end`, and settles or gives back the number. False when the lease
    // book could not be written (told): the line ends.
    bool Settle(DeviceEnd& end, bool bytesLeft);

private:
    std::vector<std::uint8_t> Bytes(std::int64_t number) const;
    void Release();

    database::SharedRecord* shared_;
    const LineOptions& options_;
    SerialPlace place_;
    LineOperator& op_;
    std::optional<std::int64_t> held_;
    // The number the last device was sent, and whether it was a rework's.
    std::optional<std::int64_t> sent_;
    bool rework_ = false;
    std::string deviceSha256_;
};

}  // namespace veltra::production
