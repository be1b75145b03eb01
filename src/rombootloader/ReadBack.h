#pragma once
// Reading the written option bytes and records back from the microcontroller
// and comparing them with what was written.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "rombootloader/ImageTransfer.h"
#include "serial/ByteString.h"
#include "serial/Operator.h"
#include "serial/SerialPort.h"

namespace veltra::rom {

// The warning box for the first byte read back that is not the one written:
// "Read-back differs at 0x04080: the microcontroller holds 0x12, the image has
// 0x34". `source` names what the written byte came from ("the image", "the
// backup").
void WarnReadBackDiffers(Operator& op, std::uint32_t address, std::uint8_t held, std::uint8_t written,
                         const std::string& source);

// The warning box for memory the bootloader would not hand back: "Read-back
// failed: the microcontroller did not hand back the record at 0x09000".
// `what` names the memory ("the record", "the option bytes", "the EEPROM").
void WarnNotHandedBack(Operator& op, const std::string& what, std::uint32_t address);

// Reads back the four option bytes (kOptionByteSlots, from the image's
// header, which the caller has found whole), then every record of `records`;
// true when each holds what the image gave it. Otherwise a warning box names
// the first differing address, or what the bootloader would not hand back,
// and the check stops there. A lost port ends it at once, with the port's own
// box. `progress` counts the records.
bool ReadBackRecords(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareImage& image,
                     const std::vector<RecordWrite>& records, const RecordProgress& progress = {});

}  // namespace veltra::rom
