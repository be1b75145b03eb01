/*
 * Parses and words the line options: the chip ID area text, the refusals every front end shows,
 * the operation names the records use, and the port settings for the chosen operation.
 */
#include "production/LineOptions.h"

#include <charconv>

#include "serial/SerialPort.h"

namespace veltra::production {

namespace {

// Read Memory hands back 1 to 256 bytes; the bootloader's addresses have 24 bits.
constexpr std::size_t kMaxChipIdLength = 256;
// One past the highest 24-bit address: an area must end at or below it, so 0xFFFFFF:1 passes and
// 0xFFFFFF:2 is refused.
constexpr unsigned long long kAddressLimit = 0x1000000;

}  // namespace

bool ReadChipIdArea(std::string_view text, LineOptions& line) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view address = text.substr(0, colon);
    const std::string_view length = text.substr(colon + 1);
    int base = 10;
    // Only 0x or 0X followed by at least one character switches to hexadecimal; a bare "0x" stays
    // decimal and fails at the x, and the length is always decimal.
    if (address.size() > 2 && address[0] == '0' && (address[1] == 'x' || address[1] == 'X')) {
        address.remove_prefix(2);
        base = 16;
    }
    unsigned long long at = 0;
    unsigned long long count = 0;
    const auto [addressEnd, addressError] = std::from_chars(address.data(), address.data() + address.size(), at, base);
    const auto [lengthEnd, lengthError] = std::from_chars(length.data(), length.data() + length.size(), count);
    // Each number must use up its whole text, so "12b" is refused; `line` is written only after
    // every test passes, which keeps it as it was on refusal.
    if (address.empty() || addressError != std::errc{} || addressEnd != address.data() + address.size() ||
        length.empty() || lengthError != std::errc{} || lengthEnd != length.data() + length.size() || count < 1 ||
        count > kMaxChipIdLength || at + count > kAddressLimit) {
        return false;
    }
    line.chipIdAddress = static_cast<std::uint32_t>(at);
    line.chipIdLength = static_cast<std::size_t>(count);
    return true;
}

std::string ChipIdAreaRefusal(std::string_view text) {
    return "--chip-id wants ADDR:LEN, such as 0x48CD:12 (LEN 1 to 256), not \"" + std::string(text) + "\"";
}

std::string SerialAtRefusal(std::string_view text) {
    return "--serial-at wants an address, decimal or 0x hexadecimal, not \"" + std::string(text) + "\"";
}

std::string SerialFormatRefusal(std::string_view text) {
    return "--serial-format wants u32le, u32be, u64le, u64be or ascii:N (N digits, 1 to 20), not \"" +
           std::string(text) + "\"";
}

const char* OperationName(Operation operation) {
    switch (operation) {
        case Operation::Download: return "download";
        case Operation::Rom: return "rom";
        case Operation::RestoreEeprom: return "restore-eeprom";
    }
    // Reached only for a value outside the three enumerators.
    return "download";
}

std::string LineSettings(const LineOptions& options) {
    // A download uses the device loader's fixed settings; both ROM operations use the chosen
    // speed, so 57600 gives "57600,n,8,1".
    if (!options.ThroughRom()) return kDeviceLineSettings;
    return std::to_string(options.baud) + ",n,8,1";
}

}  // namespace veltra::production
