#pragma once
// Where the ROM bootloader run takes things from in an image file and puts
// them in the microcontroller, as the tests build their images: a 64-byte
// header, then 128-byte records, the program area from record 160 (at
// 0x9000, beginning with its marker).
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltra::testing {

inline constexpr std::size_t kHeader = 64;
inline constexpr std::size_t kRecord = 128;
inline constexpr std::size_t kProgramOffset = kHeader + kRecord * 160;
inline constexpr std::uint32_t kProgramBase = 0x9000;
inline constexpr char kProgramMarker = 0x23;

// An image of `length` bytes: a pattern in which each byte's place shows
// (`seed` tells one image from another), with the program area's marker at
// the start of record 160 when the image reaches it.
inline std::string RomImage(std::size_t length, unsigned seed = 7) {
    std::string image(length, '\0');
    for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<char>((i * 11 + seed) % 251);
    if (length > kProgramOffset) image[kProgramOffset] = kProgramMarker;
    return image;
}

}  // namespace veltra::testing
