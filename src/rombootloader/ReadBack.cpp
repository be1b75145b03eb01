/*
 * Checks a finished write by reading memory back through the bootloader and comparing every byte
 * with the image. The option bytes come first in one Read Memory, then each record in the order
 * given. The first mismatch or refusal raises a warning box and stops the check, while a lost port
 * stops it with no box from here. The two warning functions are public so that other checks word
 * their boxes alike.
 */
#include "rombootloader/ReadBack.h"

#include <array>
#include <cstdio>

#include "rombootloader/BootloaderExchange.h"

namespace veltra::rom {
namespace {

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    // Zero-padded to `digits` hex digits: Hex(0x9000, 5) gives "0x09000", Hex(0x7, 2) gives
    // "0x07".
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

void Warn(Operator& op, const std::string& text) { op.ShowMessage({text, MessageIcon::Warning, {}}); }

// One Read Memory from the first option byte to the last: a quarter of the
// frames of four reads, with the bytes between passed over. They come first,
// as they were written first, and a wrong option is found in a moment rather
// than after every record.
bool ReadBackOptionBytes(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareImage& image) {
    const std::uint32_t first = kOptionByteSlots.front().address;
    // The span runs from the first slot's address to the last's inclusive; the bytes between them
    // are read but never compared.
    const std::size_t length = kOptionByteSlots.back().address - first + 1;
    const std::optional<ByteString> held = ReadMemory(port, wrs, first, length);
    // The lost port is tested before the missing answer, so a vanished port gets no read-back box
    // on top of the port's own.
    if (port.Lost()) return false;
    if (!held) {
        WarnNotHandedBack(op, "the option bytes", first);
        return false;
    }
    for (const OptionByteSlot& slot : kOptionByteSlots) {
        const std::uint8_t got = ByteAt(*held, slot.address - first);
        const std::uint8_t written = image.bytes[slot.headerOffset];
        if (got != written) {
            WarnReadBackDiffers(op, slot.address, got, written, "the image");
            return false;
        }
    }
    return true;
}

}  // namespace

void WarnReadBackDiffers(Operator& op, std::uint32_t address, std::uint8_t held, std::uint8_t written,
                         const std::string& source) {
    Warn(op, "Read-back differs at " + Hex(address, 5) + ": the microcontroller holds " + Hex(held, 2) + ", " +
                 source + " has " + Hex(written, 2));
}

void WarnNotHandedBack(Operator& op, const std::string& what, std::uint32_t address) {
    Warn(op, "Read-back failed: the microcontroller did not hand back " + what + " at " + Hex(address, 5));
}

bool ReadBackRecords(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareImage& image,
                     const std::vector<RecordWrite>& records, const RecordProgress& progress) {
    if (!ReadBackOptionBytes(port, op, wrs, image)) return false;
    std::array<std::uint8_t, kRecordSize> written{};
    std::size_t done = 0;
    for (const RecordWrite& record : records) {
        // The record's bytes as the image gives them, copied into the one buffer again for each
        // record.
        image.CopyRecord(record.offset, written);
        const std::optional<ByteString> held = ReadMemory(port, wrs, record.address, kRecordSize);
        if (port.Lost()) return false;
        if (!held) {
            WarnNotHandedBack(op, "the record", record.address);
            return false;
        }
        // Byte by byte, so the box can name the exact address: a mismatch at i = 3 of the record
        // at 0x09000 names 0x09003.
        for (std::size_t i = 0; i < kRecordSize; ++i) {
            const std::uint8_t got = ByteAt(*held, i);
            if (got != written[i]) {
                WarnReadBackDiffers(op, record.address + static_cast<std::uint32_t>(i), got, written[i], "the image");
                return false;
            }
        }
        // Counted only after a record has matched, so `done` is the number of records verified.
        if (progress) progress(++done, records.size());
    }
    return true;
}

}  // namespace veltra::rom
