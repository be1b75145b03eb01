#pragma once
// One run of programming the microcontroller through its ROM bootloader:
// check the image, synchronise, erase, write the four option bytes from the
// image header, write the image records, read them back when asked to, send
// Go. The run log goes to txtRec.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "firmware/FirmwareChoice.h"
#include "firmware/FirmwareImage.h"
#include "protocol/WakeUp.h"
#include "serial/ByteString.h"
#include "serial/Operator.h"
#include "serial/SerialPort.h"

namespace veltra::rom {

// How a run ended, for callers that act on it (a script's exit code).
enum class FlashingOutcome {
    Written,        // every record written (and read back the same, when asked)
    Refused,        // the erase or a record was refused or not answered, or the read-back differed; or the
                    // EEPROM area to keep could not be read (then nothing was erased)
    NoSync,         // nobody answered the synchronisation
    FileProblem,    // no file, an unreadable one, or an image unfit for the run; or the EEPROM's backup
                    // could not be kept (then nothing was erased)
    PortProblem,    // the port no longer takes bytes, or has gone
    NotBootloader,  // the synchronisation was answered, Get was not, as a ROM bootloader answers it: nothing erased
    Skipped,        // the caller chose not to go on once it knew the chip (beforeErase): nothing erased
};

// The box of an image the run cannot program.
inline constexpr char kFileCorrupt[] = " File corrupt ";

// A stretch of the microcontroller's memory.
struct MemoryArea {
    std::uint32_t address = 0;
    std::size_t length = 0;  // 1 to 256: one Read Memory
};

// The chip's ID as the run asked for it (FlashingOptions::chipId).
struct ChipIdReading {
    enum class Answer {
        NotAsked,  // no ID asked for, or the run ended before the chip answered (a port lost during Get)
        Read,
        Refused,  // Read Memory was refused or unanswered (read-out protection)
    };
    Answer answer = Answer::NotAsked;
    ByteString bytes;  // when Read
};

// What a run did, for callers that act on it (a script's exit code, a log).
struct FlashingResult {
    FlashingOutcome outcome = FlashingOutcome::FileProblem;
    std::size_t recordsWritten = 0;  // the image's records written, as the Writing progress counted them
    ChipIdReading chipId;
    // What the run ended with: its run log's last words ("-----Succefull------",
    // "-----Failed------", "No connection", "Not flashed", "No bootloader",
    // "EEPROM restored"); for a run that ended before its run log had any (a
    // file problem: no file, an unreadable one, " File corrupt ", the EEPROM
    // both kept and written, a backup of another length), the text of the box
    // that said why, exactly as shown.
    std::string closing;
    // Whether `closing` is a box's text rather than the run log's last words:
    // an operator who sees the boxes has been told it already.
    bool closingInBox = false;
    // Writing began after the erase: from here on, what the run wrote may be
    // in the chip, whatever the outcome.
    bool writingBegan = false;
};

// Bytes one chip receives in place of the image's own: its serial number.
struct BytePatch {
    std::size_t offset = 0;  // into the image file, or into the kept EEPROM area
    ByteString bytes;
};
struct ChipPatch {
    std::optional<BytePatch> image;  // over the image's bytes
    std::optional<BytePatch> kept;   // over the kept EEPROM, as it is written back
};

// The data EEPROM's area that the image's records 0 to 7 would write: 0x4000 to 0x43FF.
inline constexpr MemoryArea kKeptEeprom{0x4000, 1024};

enum class RunPhase { Writing, Checking };

struct FlashingOptions {
    std::chrono::milliseconds wakePatience = kWakePatience;
    // Read every written record back with Read Memory before Go, and fail the
    // run on the first difference.
    bool readBack = false;
    // Told after each record written or read back: how many of how many.
    std::function<void(RunPhase phase, std::size_t done, std::size_t total)> progress;
    // Told the file's image once it is read, before it is checked and before
    // anything reaches the line. Its "= {}" lets a caller that names the
    // fields above leave this one out without a missing-initializer warning.
    ImageRead imageRead = {};

    // The device has answered the synchronisation already (a line of devices
    // woke it): no 0x7F is sent again.
    bool synchronised = false;
    // The device must answer Get (0x00 0xFF) as a ROM bootloader does (0x79,
    // a count, a version, the command codes, 0x79) before anything is erased;
    // otherwise the run ends NotBootloader, its last words "No bootloader".
    bool requireGet = false;
    // Read with Read Memory after the synchronisation, before any erase.
    std::optional<MemoryArea> chipId = {};
    // Told the chip's ID (when asked for) before the erase; false ends the
    // run there, Skipped, with nothing erased; its last words "Not flashed".
    std::function<bool(const ChipIdReading& chip)> beforeErase = {};
    // Set: the EEPROM area kKeptEeprom is read before the erase and handed
    // over to be kept safe (on a disk, synced) before anything is erased;
    // false from it ends the run, FileProblem, nothing erased (the keeper
    // tells why). An area that cannot be read ends the run Refused, nothing
    // erased. After the program records (also after a refused one) the area
    // is written back and read back; when that fails, a box says that the
    // backup remains (with restoreHint). The keeper is told the chip's ID,
    // so that it can name the backup by it. With the EEPROM box checked the
    // run ends FileProblem before anything is sent: the image's EEPROM
    // records would overwrite it.
    // A run that ends before the erase ("Not flashed") still sends Go, since
    // the chip holds its old firmware and EEPROM; Skipped and NotBootloader
    // send nothing more.
    std::function<bool(const ByteString& area, const ChipIdReading& chip)> keepEeprom = {};
    // How the operator writes a remaining backup back, in the box that says it
    // remains: "The EEPROM was not written back: its backup file remains and "
    // + this. Empty: the box ends after "remains".
    std::string restoreHint = {};
    // Told the chip once it is known and is to be flashed, after its EEPROM
    // is kept and before anything is erased: what this chip receives in place
    // of the image's bytes (or the kept EEPROM's). The read-back checks the
    // patched bytes. The patches lie inside what the run writes. Empty: the
    // image and the kept area as they are.
    std::function<ChipPatch(const ChipIdReading& chip)> patchFor = {};
};

FlashingResult RunFlashing(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareChoice& choice,
                           const FlashingOptions& options = {});
// Whether the image holds every byte a run writes: the whole header (its
// option bytes), the whole EEPROM area when it is to be written (the EEPROM
// box), and the marker where the program area begins.
bool ImageFitForFlashing(const FirmwareImage& image, bool eeprom);

// The same run on an image read already: a line of devices reads its file
// once and sends every device those very bytes. The image is checked as the
// file's is; imageRead is not told.
FlashingResult RunFlashing(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareImage& image,
                           const FlashingOptions& options = {});

// --restore-eeprom: writes `area` (a backup of kKeptEeprom, kKeptEeprom.length
// bytes) back into the data EEPROM and reads it back; nothing is erased, no
// other memory is written, no Go is sent. Synchronises first. Written (last
// words "EEPROM restored"), Refused (a write refused or the read-back
// differed, named in a box), NoSync, PortProblem, or FileProblem for an area
// of another length (nothing sent; BackupSizeProblem's box).
FlashingResult RestoreEeprom(SerialPort& port, Operator& op, ByteString& wrs, const ByteString& area,
                             std::chrono::milliseconds wakePatience = kWakePatience);

// Why a backup of `size` bytes cannot be one of kKeptEeprom: nothing when its
// size is right. The text names the backup by `path` when given ("The EEPROM
// backup PATH holds 10 bytes; a backup of the EEPROM holds 1024"), else "An
// EEPROM backup holds 1024 bytes, this one 10".
std::optional<std::string> BackupSizeProblem(std::int64_t size, const std::string& path = {});

}  // namespace veltra::rom
