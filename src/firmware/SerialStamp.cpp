/*
 * Turns a serial format name and an address from text into an encoding and an offset, and writes a
 * serial number into an image in that encoding. SerialBytes checks the number with Fits before
 * encoding it. StampSerial writes nothing when the encoding gives no bytes or when those bytes
 * would not lie wholly inside the image at the offset.
 */
#include "firmware/SerialStamp.h"

#include <algorithm>
#include <charconv>

namespace veltra {
namespace {

constexpr int kMostDigits = 20;  // the digits of the largest 64-bit number

// The number, `width` bytes, lowest byte first or last.
std::vector<std::uint8_t> Binary(std::uint64_t number, std::size_t width, bool littleEndian) {
    std::vector<std::uint8_t> bytes(width);
    for (std::size_t i = 0; i < width; ++i) {
        // Byte i always takes bits 8i to 8i+7; only its position flips. For example, 0x01020304 in
        // 4 bytes is 04 03 02 01 little-endian and 01 02 03 04 big-endian.
        bytes[littleEndian ? i : width - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
    return bytes;
}

std::optional<std::uint64_t> Unsigned(std::string_view digits, int base) {
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    // from_chars takes no sign for an unsigned type, and no blank.
    const auto [stopped, error] = std::from_chars(digits.data(), end, value, base);
    // An empty string, an error such as overflow, or any character left unparsed (a sign, a blank,
    // a trailing letter) gives nothing.
    if (digits.empty() || error != std::errc{} || stopped != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<SerialEncoding> ParseSerialFormat(std::string_view text) {
    if (text == "u32le") return SerialEncoding{SerialFormat::U32Le, 0};
    if (text == "u32be") return SerialEncoding{SerialFormat::U32Be, 0};
    if (text == "u64le") return SerialEncoding{SerialFormat::U64Le, 0};
    if (text == "u64be") return SerialEncoding{SerialFormat::U64Be, 0};
    constexpr std::string_view kAscii = "ascii:";
    if (!text.starts_with(kAscii)) return std::nullopt;
    const std::string_view digits = text.substr(kAscii.size());
    // At most two digits are accepted, and the width must be 1 to 20: "ascii:8" gives eight
    // digits, while "ascii:0", "ascii:21" and "ascii:007" give nothing.
    if (digits.size() > 2) return std::nullopt;
    const std::optional<std::uint64_t> width = Unsigned(digits, 10);
    if (!width || *width < 1 || *width > kMostDigits) return std::nullopt;
    return SerialEncoding{SerialFormat::Ascii, static_cast<int>(*width)};
}

std::optional<std::uint64_t> ParseSerialAddress(std::string_view text) {
    // Only a 0x or 0X prefix selects hexadecimal; "0x" alone leaves an empty rest and so gives
    // nothing.
    if (text.starts_with("0x") || text.starts_with("0X")) return Unsigned(text.substr(2), 16);
    return Unsigned(text, 10);
}

std::size_t SerialWidth(const SerialEncoding& encoding) {
    switch (encoding.format) {
        case SerialFormat::U32Le:
        case SerialFormat::U32Be: return 4;
        case SerialFormat::U64Le:
        case SerialFormat::U64Be: return 8;
        case SerialFormat::Ascii: return static_cast<std::size_t>(std::clamp(encoding.digits, 0, kMostDigits));
    }
    return 0;
}

bool Fits(const SerialEncoding& encoding, std::int64_t number) {
    if (number < 0) return false;
    const auto value = static_cast<std::uint64_t>(number);
    switch (encoding.format) {
        case SerialFormat::U32Le:
        case SerialFormat::U32Be: return value <= 0xFFFFFFFFu;
        case SerialFormat::U64Le:
        case SerialFormat::U64Be: return true;
        case SerialFormat::Ascii: {
            if (encoding.digits < 1 || encoding.digits > kMostDigits) return false;
            // 10^19 and above are past every int64_t.
            if (encoding.digits >= 19) return true;
            std::uint64_t limit = 1;
            // For fewer digits the limit is 10 to the power of the digits, so 6 digits take
            // numbers below 1000000; 18 digits give 10^18, which still fits in uint64_t.
            for (int i = 0; i < encoding.digits; ++i) limit *= 10;
            return value < limit;
        }
    }
    return false;
}

std::vector<std::uint8_t> SerialBytes(const SerialEncoding& encoding, std::int64_t number) {
    if (!Fits(encoding, number)) return {};
    const auto value = static_cast<std::uint64_t>(number);
    switch (encoding.format) {
        case SerialFormat::U32Le: return Binary(value, 4, true);
        case SerialFormat::U32Be: return Binary(value, 4, false);
        case SerialFormat::U64Le: return Binary(value, 8, true);
        case SerialFormat::U64Be: return Binary(value, 8, false);
        case SerialFormat::Ascii: {
            std::vector<std::uint8_t> bytes(SerialWidth(encoding), '0');
            std::uint64_t rest = value;
            // The bytes are filled with '0' first and written from the right, so the number is
            // right-aligned with leading zeros: 42 in 6 digits is "000042". The loop stops once
            // the rest is 0, so the number 0 stays all zeros.
            for (auto digit = bytes.rbegin(); digit != bytes.rend() && rest > 0; ++digit, rest /= 10) {
                *digit = static_cast<std::uint8_t>('0' + rest % 10);
            }
            return bytes;
        }
    }
    return {};
}

bool StampSerial(std::span<std::uint8_t> image, std::uint64_t offset, const SerialEncoding& encoding,
                 std::int64_t number) {
    const std::vector<std::uint8_t> bytes = SerialBytes(encoding, number);
    // Once offset is known to be at most the size, the check compares against size minus offset,
    // so adding the width to the offset can never overflow.
    if (bytes.empty() || offset > image.size() || bytes.size() > image.size() - offset) return false;
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

}  // namespace veltra
