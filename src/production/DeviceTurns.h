#pragma once
// A device's turn on a line, once it has answered the line's wake-up: RUN's
// download, or the program through the ROM bootloader.
#include <string>

#include "firmware/FirmwareImage.h"
#include "loader/Download.h"
#include "production/DeviceSerials.h"
#include "production/LineOfDevices.h"
#include "production/LineOperator.h"
#include "production/LineOptions.h"
#include "rombootloader/FlashingRun.h"
#include "serial/ByteString.h"
#include "serial/SerialPort.h"

namespace veltra::production {

// RUN's download of `image` as a device's turn, its loader woken already;
// with the serial number `serials` holds written in.
FlashDevice DownloadTurn(SerialPort& port, LineOperator& op, ByteString& wrs, const FirmwareImage& image,
                         const LineOptions& options, DeviceSerials& serials);

// What a port's line of boards remembers from one board to the next.
struct RomLineMemory {
    std::string lastChipId;  // of the last board flashed whole on the port, hex; empty for none
};

// The ROM run of `image` as a device's turn, its bootloader synchronised
// already by the line's 0x7F, on a port the operator named `portName`. A
// board counts as there once it answers Get as a ROM bootloader does; nothing
// is erased before. A device that answers 0x79 but not Get (a flashed board's
// own loader) is not flashed, nor is the chip flashed last on the port (by its
// ID, when the line reads it): both are waited off the line.
FlashDevice RomTurn(SerialPort& port, LineOperator& op, ByteString& wrs, const FirmwareImage& image,
                    const LineOptions& options, const std::string& portName, RomLineMemory& memory,
                    DeviceSerials& serials);

// Whether the image's byte at `offset` may have reached the device: the
// frames go out in order, and a download that failed ended at the frame after
// the last one the device took (refused, or cut off by a lost port). A serial
// number in a frame that never went out goes to the next device.
bool DownloadReachedByte(const DownloadResult& result, std::size_t offset);

// The ROM run's settings from the line's options, for a run on a port the
// operator named `portName`: the wake-up's patience, the read-back, the
// record counts told to the operator, the chip ID's area, and the EEPROM
// kept in a backup named by the chip. Sets the operator's EEPROM box. The
// caller adds beforeErase.
rom::FlashingOptions RomRunOptions(const LineOptions& options, LineOperator& op, const std::string& portName);

}  // namespace veltra::production
