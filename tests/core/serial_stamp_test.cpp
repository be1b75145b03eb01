// A device's serial number in the bytes of its image: the formats and their
// bytes, the operator's texts for a format and an address, the stamp that
// never writes past the image, and where a ROM bootloader run writes a file
// offset in the chip (checked against the records the run itself writes).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "firmware/SerialStamp.h"
#include "rombootloader/FlashingRun.h"
#include "rombootloader/ImageAddresses.h"
#include "rombootloader/ImageTransfer.h"
#include "support/RomLayout.h"

namespace veltra {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Parses a format text that each caller expects to be valid. A text that fails is reported with
// the text itself and falls back to the default encoding, so the case runs on instead of throwing
// from value().
SerialEncoding Format(const char* text) {
    const std::optional<SerialEncoding> format = ParseSerialFormat(text);
    EXPECT_TRUE(format.has_value()) << text;
    return format.value_or(SerialEncoding{});
}

// Builds the exact bytes an ascii format should give, one byte per character and no terminator;
// for example, "000042" gives six bytes.
std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// Only the exact lowercase names are accepted, plus "ascii:" with 1 to 20 digits written in plain
// decimal. A leading zero, sign, space, trailing junk or 0x prefix is refused, as are case changes
// and missing parts.
TEST(SerialStamp, FormatTextsAreTheFiveFormatsAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<SerialFormat> format;
        int digits;
    };
    const Case cases[] = {
        {"u32le", SerialFormat::U32Le, 0},
        {"u32be", SerialFormat::U32Be, 0},
        {"u64le", SerialFormat::U64Le, 0},
        {"u64be", SerialFormat::U64Be, 0},
        {"ascii:1", SerialFormat::Ascii, 1},
        {"ascii:8", SerialFormat::Ascii, 8},
        {"ascii:20", SerialFormat::Ascii, 20},
        {"", std::nullopt, 0},
        {"U32LE", std::nullopt, 0},
        {"u32", std::nullopt, 0},
        {"u32le ", std::nullopt, 0},
        {"u16le", std::nullopt, 0},
        {"ascii", std::nullopt, 0},
        {"ascii:", std::nullopt, 0},
        {"ascii:0", std::nullopt, 0},
        {"ascii:21", std::nullopt, 0},
        {"ascii:+5", std::nullopt, 0},
        {"ascii:-5", std::nullopt, 0},
        {"ascii: 5", std::nullopt, 0},
        {"ascii:5x", std::nullopt, 0},
        {"ascii:008", std::nullopt, 0},
        {"ascii:0x8", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<SerialEncoding> format = ParseSerialFormat(c.text);
        // ASSERT rather than EXPECT: a parse that wrongly succeeds or fails ends the whole test,
        // since the next line would dereference the optional that is empty.
        ASSERT_EQ(format.has_value(), c.format.has_value());
        if (!format) continue;
        EXPECT_EQ(format->format, *c.format);
        // The digit count is compared only for ascii; for the fixed-width formats the digits field
        // is not checked.
        if (c.format == SerialFormat::Ascii) {
            EXPECT_EQ(format->digits, c.digits);
        }
    }
    // A default-built encoding is u32le, which is also what Format falls back to.
    EXPECT_EQ(SerialEncoding{}.format, SerialFormat::U32Le) << "what a run uses when no format is named";
}

// Both bases cover the full uint64 range: 18446744073709551615 and 0xFFFFFFFFFFFFFFFF parse, and
// one past either is refused rather than wrapped to 0. "0x" alone is refused, and so are signs,
// blanks, exponents and stray letters.
TEST(SerialStamp, AddressesAreDecimalOrHexWithoutSignOrJunk) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> address;
    };
    const Case cases[] = {
        {"0", 0},
        {"36864", 0x9000},
        {"0x9000", 0x9000},
        {"0X9abc", 0x9ABC},
        {"0x0", 0},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"0xFFFFFFFFFFFFFFFF", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt},
        {"0x10000000000000000", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12ab", std::nullopt},
        {"0x12g", std::nullopt},
        {"1e3", std::nullopt},
        {"x10", std::nullopt},
    };
    // Comparing the optionals whole catches a wrong value and a wrong refusal alike.
    for (const Case& c : cases) EXPECT_EQ(ParseSerialAddress(c.text), c.address) << c.text;
}

// The width follows the format only: 4 bytes for u32, 8 for u64, and the digit count for ascii.
// Numbers are zero-padded on the left, so 42 in ascii:6 is "000042", and kInt64Max needs exactly
// 19 digits, gaining one leading zero at 20.
TEST(SerialStamp, EachFormatGivesItsBytes) {
    struct Case {
        const char* format;
        std::int64_t number;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"u32le", 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {"u32be", 0x12345678, {0x12, 0x34, 0x56, 0x78}},
        {"u32le", 0, {0, 0, 0, 0}},
        {"u32be", 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"u64le", 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"u64be", 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"u64le", kInt64Max, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"ascii:6", 42, Text("000042")},
        {"ascii:6", 999999, Text("999999")},
        {"ascii:1", 0, Text("0")},
        {"ascii:1", 9, Text("9")},
        {"ascii:20", kInt64Max, Text("09223372036854775807")},
        {"ascii:19", kInt64Max, Text("9223372036854775807")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.number));
        const SerialEncoding format = Format(c.format);
        EXPECT_EQ(SerialWidth(format), c.bytes.size());
        // Every case here must fit, so the bytes compared are a full encoding and never the empty
        // result a refusal gives.
        EXPECT_TRUE(Fits(format, c.number));
        EXPECT_EQ(SerialBytes(format, c.number), c.bytes);
    }
}

// A number the format cannot hold whole is never cut to fit: another device
// would get the same bytes.
TEST(SerialStamp, NumberPastTheFormatFitsNotAndGivesNoBytes) {
    struct Case {
        const char* format;
        std::int64_t number;
    };
    // Each number lies just past its format: 2^32 for u32, any negative number for every format
    // including u64 and ascii, 10 for one digit, and 10^18 for eighteen digits.
    const Case cases[] = {
        {"u32le", 0x100000000},
        {"u32be", kInt64Max},
        {"u32le", -1},
        {"u64be", -1},
        {"u64le", std::numeric_limits<std::int64_t>::min()},
        {"ascii:1", 10},
        {"ascii:6", 1000000},
        {"ascii:18", 1000000000000000000},
        {"ascii:20", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.number));
        const SerialEncoding format = Format(c.format);
        EXPECT_FALSE(Fits(format, c.number));
        EXPECT_TRUE(SerialBytes(format, c.number).empty());
    }
    // 999999999999999999 still fits in ascii:18, so the refusal starts exactly at 10^18.
    EXPECT_TRUE(Fits(Format("ascii:18"), 999999999999999999));
}

// The image is 16 bytes. A u32 at offset 12 ends exactly at the end, while offset 13 would need
// byte 16. An offset of uint64 max minus 1 plus a width of 4 would wrap round to a small number;
// it must be refused, not land near the start.
TEST(SerialStamp, StampLandsWhollyInsideTheImageOrNotAtAll) {
    struct Case {
        const char* what;
        const char* format;
        std::uint64_t offset;
        std::int64_t number;
        bool stamped;
    };
    const Case cases[] = {
        {"at the start", "u32be", 0, 0x01020304, true},
        {"ending at the image's end", "u32be", 12, 0x01020304, true},
        {"one byte past the end", "u32be", 13, 0x01020304, false},
        {"starting at the end", "u32be", 16, 0x01020304, false},
        {"far past the end", "u32be", 1000, 0x01020304, false},
        {"an offset that would wrap", "u32be", std::numeric_limits<std::uint64_t>::max() - 1, 1, false},
        {"the whole image", "ascii:16", 0, 1234, true},
        {"wider than the image", "ascii:17", 0, 1234, false},
        {"a number that does not fit", "u32le", 0, 0x100000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SerialEncoding format = Format(c.format);
        // The fill value 0xAA makes any stray or partial write show in the comparison.
        std::vector<std::uint8_t> image(16, 0xAA);
        EXPECT_EQ(StampSerial(image, c.offset, format, c.number), c.stamped);
        std::vector<std::uint8_t> expected(16, 0xAA);
        if (c.stamped) {
            const std::vector<std::uint8_t> bytes = SerialBytes(format, c.number);
            // The expected image is built from SerialBytes, which the tests above check on their
            // own, with its bytes placed at the offset.
            std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
        }
        EXPECT_EQ(image, expected) << "the image is left as it was when nothing is stamped";
    }
}

}  // namespace

namespace rom {
namespace {

// Copies each char into the image bytes; the cast keeps chars above 0x7F as their byte value
// rather than sign-extending them.
FirmwareImage ImageOf(const std::string& bytes) {
    FirmwareImage image;
    for (const char c : bytes) image.bytes.push_back(static_cast<std::uint8_t>(c));
    return image;
}

// The offset the run itself reads `address` from: through the records it
// writes, as TransferImage does.
std::optional<std::size_t> WrittenFrom(const FirmwareImage& image, std::uint32_t address, bool eeprom) {
    // The first record that covers the address gives the answer: its file offset plus the distance
    // into the record. With a record at 0x9000 taken from the program offset, 0x9004 comes from
    // program + 4. An address that no record covers has no offset.
    for (const RecordWrite& record : RecordsToWrite(image, eeprom)) {
        if (address >= record.address && address < record.address + kRecordSize) {
            return record.offset + (address - record.address);
        }
    }
    return std::nullopt;
}

TEST(RomImageAddresses, ChipAddressesComeFromTheRecordsTheRunWrites) {
    using testing::RomImage;
    // The cases take records to be 0x80 bytes, with the program area starting at 0x9000: the
    // second record begins at 0x9080, taken from program + kRecordSize.
    const std::size_t program = testing::kProgramOffset;
    // The program area's two records, the second not full.
    const FirmwareImage partial = ImageOf(RomImage(program + kRecordSize + 100));
    // This image is the header plus exactly two full program records, so its last bytes sit at
    // 0x90FC..0x90FF.
    const FirmwareImage whole = ImageOf(RomImage(program + 2 * kRecordSize));
    std::string wrongMarker = RomImage(program + kRecordSize);
    // Overwriting the program area's first byte, its marker, gives an image the run refuses, so no
    // address in it has an offset.
    wrongMarker[program] = 0x24;
    const FirmwareImage refused = ImageOf(wrongMarker);
    // With no program bytes at all, there is no record for any program address.
    const FirmwareImage headerOnly = ImageOf(RomImage(kHeaderSize));
    struct Case {
        const char* what;
        const FirmwareImage* image;
        std::uint32_t address;
        std::size_t width;
        bool eeprom;
        std::optional<std::size_t> offset;
    };
    // The marker byte at 0x9000 is in the file, yet it is no target, while 0x9001 is. A range that
    // crosses a record boundary, such as 0x907D..0x9080, is refused. In the partial image the file
    // ends at 0x90E3, so 0x90E1 with width 4 reaches padding. With the EEPROM flag, 0x4000..0x43FF
    // maps to kHeaderSize onward.
    const Case cases[] = {
        {"inside the first program record", &whole, 0x9004, 4, false, program + 4},
        {"the program area's marker", &whole, 0x9000, 4, false, std::nullopt},
        {"just after the marker", &whole, 0x9001, 4, false, program + 1},
        {"ending with the first record", &whole, 0x907C, 4, false, program + 0x7C},
        {"across two records", &whole, 0x907D, 4, false, std::nullopt},
        {"at the second record's start", &whole, 0x9080, 4, false, program + kRecordSize},
        {"ending with the image", &whole, 0x90FC, 4, false, program + 0xFC},
        {"past the image's end", &whole, 0x9100, 4, false, std::nullopt},
        {"the last bytes a record not full takes from the file", &partial, 0x90E0, 4, false,
         program + kRecordSize + 96},
        {"into the padding of a record not full", &partial, 0x90E1, 4, false, std::nullopt},
        {"a whole record", &whole, 0x9080, kRecordSize, false, program + kRecordSize},
        {"wider than a record", &whole, 0x9001, kRecordSize + 1, false, std::nullopt},
        {"no bytes", &whole, 0x9004, 0, false, std::nullopt},
        {"below the program area", &whole, 0x8FFC, 4, false, std::nullopt},
        {"the top of the address space", &whole, 0xFFFFFFFE, 4, false, std::nullopt},
        {"the EEPROM area without the EEPROM box", &whole, 0x4010, 4, false, std::nullopt},
        {"the EEPROM area with it", &whole, 0x4010, 4, true, kHeaderSize + 0x10},
        {"the EEPROM area's first byte", &whole, 0x4000, 4, true, kHeaderSize},
        {"the EEPROM area's last bytes", &whole, 0x43FC, 4, true, kHeaderSize + 0x3FC},
        {"past the EEPROM area", &whole, 0x43FD, 4, true, std::nullopt},
        {"across two EEPROM records", &whole, 0x407E, 4, true, std::nullopt},
        {"an option byte's address", &whole, 0x4803, 1, true, std::nullopt},
        {"the program area with the EEPROM box", &whole, 0x9004, 4, true, program + 4},
        {"an image the run refuses (its marker)", &refused, 0x9004, 4, false, std::nullopt},
        {"an image of nothing but a header", &headerOnly, 0x9004, 4, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An offset is given only when the whole range of width bytes maps, and it is the file
        // offset of the range's first byte.
        const std::optional<std::size_t> offset = RomImageOffsetOf(*c.image, c.address, c.width, c.eeprom);
        EXPECT_EQ(offset, c.offset);
        // Refusals are not cross-checked against the records.
        if (!offset) continue;
        // Every byte of the range is one the run sends to its address.
        for (std::size_t i = 0; i < c.width; ++i) {
            // Each byte is checked on its own, so the range must also be contiguous in the file,
            // not just correct at its first byte.
            const auto address = static_cast<std::uint32_t>(c.address + i);
            EXPECT_EQ(WrittenFrom(*c.image, address, c.eeprom), *offset + i) << std::hex << address;
        }
    }
}

// These offsets count from the kept EEPROM area's start, 0x4000, not from the file; per the cases,
// the area ends at 0x43FF.
TEST(RomImageAddresses, KeptEepromOffsetsLieInTheKeptArea) {
    struct Case {
        std::uint32_t address;
        std::size_t width;
        std::optional<std::size_t> offset;
    };
    const Case cases[] = {
        {0x4000, 4, 0},
        {0x4123, 8, 0x123},
        {0x43FC, 4, 0x3FC},
        {0x4000, kKeptEeprom.length, 0},
        {0x4000, kKeptEeprom.length + 1, std::nullopt},
        {0x43FD, 4, std::nullopt},
        {0x3FFF, 2, std::nullopt},
        {0x4400, 1, std::nullopt},
        {0x4010, 0, std::nullopt},
        {0xFFFFFFFF, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        // A width of 0, a width one past kKeptEeprom.length, and an address whose range would pass
        // 0xFFFFFFFF all give no offset.
        EXPECT_EQ(KeptEepromOffsetOf(c.address, c.width), c.offset) << std::hex << c.address << " " << c.width;
    }
}

}  // namespace
}  // namespace rom
}  // namespace veltra
