#pragma once
// What a port's line does, as one value: the operation and its settings,
// the same for every port of a station and for a single run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "firmware/SerialStamp.h"

namespace veltra::production {

enum class Operation {
    Download,       // RUN's download through the device's own loader
    Rom,            // the program through the microcontroller's ROM bootloader
    RestoreEeprom,  // a backup of the data EEPROM written back through the ROM bootloader
};

struct LineOptions {
    Operation operation = Operation::Download;
    std::chrono::seconds wait{30};       // patience of the wake-up, as the window's
    // A line of devices: how long a port that has gone (an adapter pulled
    // out) is waited for to come back before its line ends; 0 ends it at once.
    std::chrono::seconds reconnect{30};
    std::string file;  // the image as the operator named it; the backup for RestoreEeprom
    std::string log;   // the record file; empty for none

    // The ROM bootloader's settings.
    bool eeprom = false;  // write the image's EEPROM records too
    bool verify = false;  // read every written record back
    int baud = 19200;     // the bootloader takes its speed from the first 0x7F
    // The chip's unique ID, read before the erase; length 0 for none.
    std::uint32_t chipIdAddress = 0;
    std::size_t chipIdLength = 0;
    bool keepEeprom = false;  // keep the data EEPROM through the erase, in a backup file
    std::string backupDir;    // where those backups go; empty for the working folder
    // How the operator writes a backup back, in the front end's own words
    // ("--restore-eeprom"), for the texts that say a backup remains; empty
    // where the front end has no such way.
    std::string restoreWith;

    // The factory's shared record: every device's record also goes through an
    // outbox folder on this disk to a PostgreSQL database. Empty: none.
    std::string db;       // libpq's connection string
    std::string station;  // the station's name there; empty for the host's name
    std::string outbox;   // the outbox folder; empty for the user's own

    // A serial number for every device, from the database's pool of that
    // name, written into what the device receives. Empty: none.
    std::string serialPool;
    // Where: the offset in the file for a download, the address in the
    // chip's memory for the ROM bootloader.
    std::uint64_t serialAt = 0;
    SerialEncoding serialFormat;
    std::int64_t serialLease = 100;  // numbers taken from the pool at a time

    bool ThroughRom() const { return operation != Operation::Download; }
    bool ChipIdAsked() const { return chipIdLength > 0; }
    bool SharedRecord() const { return !db.empty(); }
    bool GivesSerials() const { return !serialPool.empty(); }
};

// Why options cannot go together, in the words of every front end.
inline constexpr std::string_view kKeepOrWriteEeprom =
    "--keep-eeprom and --eeprom cannot go together: one keeps the device's EEPROM, the other writes the image's "
    "over it";
inline constexpr std::string_view kSerialNeedsDb = "--serial needs --db: the numbers come from the database's pool";

// The speeds the ROM bootloader is run at.
inline constexpr int kRomBauds[] = {9600, 19200, 38400, 57600, 115200};

// "0x48CD:12": where the chip's ID is read (0x hexadecimal or decimal, inside
// the bootloader's 24-bit addresses) and how many bytes (1 to 256), set in
// `line`; false, with `line` as it was, for anything else.
bool ReadChipIdArea(std::string_view text, LineOptions& line);

// Why a text is no chip ID area, serial number address or serial format,
// in the words of every front end.
std::string ChipIdAreaRefusal(std::string_view text);
std::string SerialAtRefusal(std::string_view text);
std::string SerialFormatRefusal(std::string_view text);

// "download", "rom", "restore-eeprom": the operation as the records name it.
const char* OperationName(Operation operation);

// The line's settings for the port: the device's loader runs at 19200 baud,
// the ROM bootloader at the chosen speed, which it measures from the first 0x7F.
std::string LineSettings(const LineOptions& options);

}  // namespace veltra::production
