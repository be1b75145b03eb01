#pragma once
// Where a ROM bootloader run puts the bytes of an image file in the chip's
// memory, turned around: the file offset that a chip address is written
// from, so that something the firmware finds at a fixed address (a serial
// number) can be written into the image before it is sent. The run writes the
// option bytes from the header, the data EEPROM's records 0..7 (0x4000..,
// only with the EEPROM box) and the program area from record 160 (0x9000..),
// each 128-byte record whole (ImageTransfer.h).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "firmware/FirmwareImage.h"

namespace veltra::rom {

// The offset in `image` of the bytes that the run writes to chipAddress ..
// chipAddress + width - 1, when that whole range lies inside one record the
// run writes (of the program area, or of the EEPROM area when `eeprom`) and
// comes from the file, not from the 0xFF that pads its last record. Nothing
// otherwise: for an image the run would refuse, for a range that crosses
// into another record, and for the program area's first byte, whose marker
// the run checks before it writes anything.
std::optional<std::size_t> RomImageOffsetOf(const FirmwareImage& image, std::uint32_t chipAddress,
                                            std::size_t width, bool eeprom);

// The offset in the EEPROM area a run keeps through its erase (kKeptEeprom,
// written back from the backup) of chipAddress .. chipAddress + width - 1,
// when the whole range lies inside it.
std::optional<std::size_t> KeptEepromOffsetOf(std::uint32_t chipAddress, std::size_t width);

}  // namespace veltra::rom
