#include "rombootloader/ImageAddresses.h"

#include "rombootloader/FlashingRun.h"
#include "rombootloader/ImageTransfer.h"

namespace veltra::rom {
namespace {

constexpr std::uint64_t kEepromRecords = static_cast<std::uint64_t>(kEepromLastRecord + 1) * kRecordSize;

}  // namespace

std::optional<std::size_t> RomImageOffsetOf(const FirmwareImage& image, std::uint32_t chipAddress,
                                            std::size_t width, bool eeprom) {
    if (width == 0 || width > kRecordSize || !ImageFitForFlashing(image, eeprom)) return std::nullopt;
    // In 64 bits: an address near the top of the 32 does not wrap.
    const std::uint64_t address = chipAddress;
    std::uint64_t offset = 0;
    if (eeprom && address >= kImageBase && address + width <= kImageBase + kEepromRecords) {
        offset = kHeaderSize + (address - kImageBase);
    } else if (address > kProgramBase) {
        offset = static_cast<std::uint64_t>(kProgramOffset) + (address - kProgramBase);
    } else {
        return std::nullopt;
    }
    // Records are counted from the header's end; the first and the last byte
    // must be in one.
    if ((offset - kHeaderSize) / kRecordSize != (offset + width - 1 - kHeaderSize) / kRecordSize) return std::nullopt;
    if (offset + width > image.Size()) return std::nullopt;
    return static_cast<std::size_t>(offset);
}

std::optional<std::size_t> KeptEepromOffsetOf(std::uint32_t chipAddress, std::size_t width) {
    const std::uint64_t address = chipAddress;
    if (width == 0 || address < kKeptEeprom.address || address + width > kKeptEeprom.address + kKeptEeprom.length) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(address - kKeptEeprom.address);
}

}  // namespace veltra::rom
