#pragma once
// A device's serial number written into the image it is sent: the number's
// bytes in the format its firmware reads, at the place of the image where the
// firmware keeps it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace veltra {

enum class SerialFormat { U32Le, U32Be, U64Le, U64Be, Ascii };

// A format and, for Ascii, its width in decimal digits (1 to 20, the number
// padded with leading zeros).
struct SerialEncoding {
    SerialFormat format = SerialFormat::U32Le;
    int digits = 0;
};

// "u32le" (what a run uses when none is named), "u32be", "u64le", "u64be" or
// "ascii:N"; nothing for any other text.
std::optional<SerialEncoding> ParseSerialFormat(std::string_view text);

// An address or offset as the operator writes it: decimal, or hexadecimal
// after "0x"; nothing for a sign, a blank, anything after the digits, or a
// number past 64 bits.
std::optional<std::uint64_t> ParseSerialAddress(std::string_view text);

// How many bytes the number takes in the image.
std::size_t SerialWidth(const SerialEncoding& encoding);

// Whether the format holds `number` whole: 0 to 0xFFFFFFFF for u32, below
// 10^N for ascii:N, never a negative number.
bool Fits(const SerialEncoding& encoding, std::int64_t number);

// The number's bytes; empty when it does not fit.
std::vector<std::uint8_t> SerialBytes(const SerialEncoding& encoding, std::int64_t number);

// Writes the number's bytes into `image` from `offset`; false, with the image
// untouched, when they do not lie wholly inside it or the number does not fit.
bool StampSerial(std::span<std::uint8_t> image, std::uint64_t offset, const SerialEncoding& encoding,
                 std::int64_t number);

}  // namespace veltra
