#include "rombootloader/FlashingRun.h"

#include <algorithm>
#include <optional>
#include <string>

#include "firmware/FirmwareImage.h"
#include "rombootloader/BootloaderExchange.h"
#include "rombootloader/BootloaderFrames.h"
#include "rombootloader/ChipQueries.h"
#include "rombootloader/ImageTransfer.h"
#include "rombootloader/ReadBack.h"

namespace veltra::rom {

namespace {

constexpr char kRunFailed[] = "-----Failed------";
constexpr char kRunSucceeded[] = "-----Succefull------";
// Last words of a run that left the chip as it found it.
constexpr char kNotFlashed[] = "Not flashed";
constexpr char kNoBootloader[] = "No bootloader";
constexpr char kEepromRestored[] = "EEPROM restored";
constexpr std::uint8_t kGlobalErase[] = {0xFF, 0x00};
constexpr std::uint8_t kEepromErase[] = {0xEE, 0x11};

// The EEPROM records 0..7 end here in the image.
constexpr std::size_t kEepromEnd = kHeaderSize + kRecordSize * (kEepromLastRecord + 1);

// The kept area is exactly what the image's EEPROM records would write, so
// those records' own writing carries it.
static_assert(kKeptEeprom.address == kImageBase);
static_assert(kKeptEeprom.length == kEepromEnd - kHeaderSize);

// The most one Read Memory hands back.
constexpr std::size_t kReadMost = 256;

ByteString Bytes(std::span<const std::uint8_t> bytes) {
    return ByteString(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void Warn(Operator& op, const std::string& text) { op.ShowMessage({text, MessageIcon::Warning, {}}); }

// Get, tried three times. A bootloader that got more 0x7F than it answered
// (probes an adapter held back while the board came up) may hold the first
// byte of a command: Get's first byte then completes that pair and is refused,
// and its second waits for a partner. Once the extra bytes have stopped, a
// second Get finds the bootloader waiting for a command, or holding a byte; a
// lone 0xFF then completes any pair (refused, since no code is its own
// complement), and the third Get is answered.
bool AnswersGetAligned(SerialPort& port, ByteString& wrs) {
    if (AnswersGet(port, wrs) || port.Lost()) return !port.Lost();
    if (AnswersGet(port, wrs) || port.Lost()) return !port.Lost();
    SendFrame(port, wrs, ByteString(1, '\xFF'), Step::Command);
    return !port.Lost() && AnswersGet(port, wrs);
}

// Erase Memory and its parameter frame; true when the bootloader acknowledged both.
bool Erase(SerialPort& port, ByteString& wrs, std::span<const std::uint8_t> parameter) {
    if (SendFrame(port, wrs, Command(kEraseMemory), Step::Command) != kAck) return false;
    return SendFrame(port, wrs, Bytes(parameter), Step::Erase) == kAck;
}

// The run log's first entry, shown before anything else is done.
std::string StartRunLog(Operator& op) {
    std::string runLog;
    op.SetTrafficLog(runLog);
    runLog = "Running !  ";
    op.SetTrafficLog(runLog);
    return runLog;
}

// `area` read in as few Read Memory as it takes; nothing when one of them was
// refused, unanswered or short.
std::optional<ByteString> ReadArea(SerialPort& port, ByteString& wrs, MemoryArea area) {
    ByteString bytes;
    for (std::size_t done = 0; done < area.length; done += kReadMost) {
        const std::size_t length = std::min(kReadMost, area.length - done);
        std::optional<ByteString> piece =
            ReadMemory(port, wrs, area.address + static_cast<std::uint32_t>(done), length);
        if (!piece) return std::nullopt;
        bytes += *piece;
    }
    return bytes;
}

// The kept EEPROM as an image of its own: a blank header, then the area as
// records 0 to 7.
FirmwareImage KeptImage(const ByteString& area) {
    FirmwareImage kept;
    kept.bytes.assign(kHeaderSize, 0xFF);
    for (const char byte : area) kept.bytes.push_back(static_cast<std::uint8_t>(byte));
    return kept;
}

// `patch` written over `bytes`; false, with nothing changed, when it does not
// lie wholly inside them.
template <typename Bytes>
bool Overlay(Bytes& bytes, const std::optional<BytePatch>& patch) {
    if (!patch) return true;
    if (patch->offset > bytes.size() || patch->bytes.size() > bytes.size() - patch->offset) return false;
    std::copy(patch->bytes.begin(), patch->bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(patch->offset));
    return true;
}

// One run, from its run log's first entry to its result. The steps that can
// end the run return false once they have (End), the result then whole.
class Run {
public:
    // Shows the run log's first entry.
    Run(SerialPort& port, Operator& op, ByteString& wrs, const FlashingOptions& options)
        : port_(port), op_(op), wrs_(wrs), options_(options), runLog_(StartRunLog(op)) {}

    // Everything after the image is read, for a file chosen and for an image
    // of a line of devices alike.
    FlashingResult Flash(const FirmwareImage& image, bool eeprom);
    // --restore-eeprom's run: the backup written back and checked, nothing else.
    FlashingResult Restore(const ByteString& area);

    // Ends the run before it reached the line, with a box that says why.
    FlashingResult Refuse(const std::string& text) {
        op_.ShowMessage({text, MessageIcon::None, {}});
        return RefusedInBox(text);
    }
    // The same, the box shown already.
    FlashingResult RefusedInBox(const std::string& shown) {
        result_.outcome = FlashingOutcome::FileProblem;
        result_.closing = shown;
        result_.closingInBox = true;
        return result_;
    }

private:
    // What the erase and the writes after it came to.
    struct Programmed {
        bool erased = false;    // the whole memory, the kept EEPROM with it
        bool written = false;   // everything the run writes, and read back the same when asked
        bool keptBack = false;  // the kept area written back and read back the same
    };

    FlashingResult End(const char* lastWords, FlashingOutcome outcome) {
        runLog_ += lastWords;
        op_.SetTrafficLog(runLog_);
        result_.outcome = outcome;
        result_.closing = lastWords;
        result_.closingInBox = false;
        return result_;
    }

    bool Synchronise();
    bool IdentifyChip();
    bool KeepEeprom(ByteString& kept, std::optional<FlashingOutcome>& untouched);
    Programmed EraseAndProgram(const FirmwareImage& image, bool eeprom, const ByteString& kept);
    bool WriteOptionBytes(const FirmwareImage& image);
    bool WriteKeptBack(const ByteString& area);
    bool CheckKeptBack(const ByteString& area);
    void WarnBackupRemains();
    void Go();
    RecordProgress Told(RunPhase phase);

    SerialPort& port_;
    Operator& op_;
    ByteString& wrs_;
    const FlashingOptions& options_;
    std::string runLog_;
    FlashingResult result_;
};

// Wakes the bootloader.
bool Run::Synchronise() {
    const WakeResult woken = WakeLoader(port_, op_, wrs_, options_.wakePatience);
    if (woken == WakeResult::PortLost || woken == WakeResult::WriteFailed) {
        End(woken == WakeResult::PortLost ? kRunFailed : "No connection", FlashingOutcome::PortProblem);
        return false;
    }
    if (woken != WakeResult::Awake) {
        End("No connection", FlashingOutcome::NoSync);
        return false;
    }
    return true;
}

// Nothing is erased before the chip is known for what it is: a ROM
// bootloader that answers Get (when required), and the chip's ID (when asked
// for).
bool Run::IdentifyChip() {
    if (options_.requireGet && !AnswersGetAligned(port_, wrs_)) {
        if (port_.Lost()) {
            End(kRunFailed, FlashingOutcome::PortProblem);
        } else {
            End(kNoBootloader, FlashingOutcome::NotBootloader);
        }
        return false;
    }
    if (!options_.chipId) return true;
    // A refused Read Memory leaves the bootloader waiting for its next
    // command: the run goes on without the ID.
    std::optional<ByteString> id = ReadMemory(port_, wrs_, options_.chipId->address, options_.chipId->length);
    if (port_.Lost()) {
        End(kRunFailed, FlashingOutcome::PortProblem);
        return false;
    }
    if (id) {
        result_.chipId = {ChipIdReading::Answer::Read, std::move(*id)};
    } else {
        result_.chipId = {ChipIdReading::Answer::Refused, {}};
    }
    return true;
}

// Keeps what must survive the erase: the EEPROM area, read and handed to the
// keeper. Sets `untouched` when the chip must be left as it was found: erased,
// an area that cannot be read or kept would be lost for good.
bool Run::KeepEeprom(ByteString& kept, std::optional<FlashingOutcome>& untouched) {
    if (!options_.keepEeprom) return true;
    std::optional<ByteString> area = ReadArea(port_, wrs_, kKeptEeprom);
    if (port_.Lost()) {
        End(kRunFailed, FlashingOutcome::PortProblem);
        return false;
    }
    if (!area) {
        Warn(op_, "The EEPROM could not be read: nothing was erased");
        untouched = FlashingOutcome::Refused;
    } else if (!options_.keepEeprom(*area, result_.chipId)) {
        // The keeper has said why.
        untouched = FlashingOutcome::FileProblem;
    } else {
        kept = std::move(*area);
    }
    return true;
}

// Erases, writes the option bytes and the image's records, writes the kept
// area back (the erase cleared it, also when a record was then refused), and
// reads the records back when asked to. A lost port has shown its box and
// ends it at once.
Run::Programmed Run::EraseAndProgram(const FirmwareImage& image, bool eeprom, const ByteString& kept) {
    Programmed done;
    done.erased = Erase(port_, wrs_, kGlobalErase);
    const bool erasedAll = done.erased && (!eeprom || Erase(port_, wrs_, kEepromErase));
    if (port_.Lost()) return done;
    if (!erasedAll) {
        // A device that keeps its old memory must not get option bytes and
        // records written over it.
        Warn(op_, "Erase error: the microcontroller did not acknowledge the erase; nothing was written");
        return done;
    }
    result_.writingBegan = true;
    if (!WriteOptionBytes(image)) return done;
    runLog_ += "Ok!     ";
    op_.SetTrafficLog(runLog_);
    done.written = TransferImage(port_, op_, wrs_, image, eeprom, runLog_, Told(RunPhase::Writing));
    if (options_.keepEeprom && !port_.Lost()) {
        done.keptBack = WriteKeptBack(kept);
        done.written = done.written && done.keptBack;
    }
    if (done.written && options_.readBack && !port_.Lost()) {
        done.written =
            ReadBackRecords(port_, op_, wrs_, image, RecordsToWrite(image, eeprom), Told(RunPhase::Checking));
    }
    return done;
}

// The four option bytes from the image's header; false when the port was lost.
bool Run::WriteOptionBytes(const FirmwareImage& image) {
    for (const OptionByteSlot& option : kOptionByteSlots) {
        if (port_.Lost()) return false;
        // These answers are not examined.
        SendFrame(port_, wrs_, Command(kWriteMemory), Step::Command);
        SendFrame(port_, wrs_, AddressFrame(option.address), Step::Address);
        SendFrame(port_, wrs_, DataFrame(std::span<const std::uint8_t>(&image.bytes[option.headerOffset], 1)),
                  Step::Write);
    }
    return !port_.Lost();
}

// Writes the kept area into the data EEPROM with the records' own writing
// and reads it back; a refused record or the first difference has its box.
bool Run::WriteKeptBack(const ByteString& area) {
    return TransferImage(port_, op_, wrs_, KeptImage(area), true, runLog_) && !port_.Lost() && CheckKeptBack(area);
}

// Reads the kept area back whole and compares it with the backup. (The
// records' read-back also checks the option bytes against an image's header,
// which a backup has none of.)
bool Run::CheckKeptBack(const ByteString& area) {
    const std::optional<ByteString> held = ReadArea(port_, wrs_, kKeptEeprom);
    if (port_.Lost()) return false;
    if (!held) {
        WarnNotHandedBack(op_, "the EEPROM", kKeptEeprom.address);
        return false;
    }
    const auto differs = std::mismatch(held->begin(), held->end(), area.begin()).first;
    if (differs == held->end()) return true;
    const auto offset = static_cast<std::size_t>(differs - held->begin());
    WarnReadBackDiffers(op_, kKeptEeprom.address + static_cast<std::uint32_t>(offset), ByteAt(*held, offset),
                        ByteAt(area, offset), "the backup");
    return false;
}

// The calibration is on the disk only now.
void Run::WarnBackupRemains() {
    std::string text = "The EEPROM was not written back: its backup file remains";
    if (!options_.restoreHint.empty()) {
        text += " and ";
        text += options_.restoreHint;
    }
    Warn(op_, text);
}

// Hands the chip to its firmware. Also a chip left untouched gets Go: it
// holds its old firmware and EEPROM, and Go hands it back to them, as after
// a refused erase.
void Run::Go() {
    if (!port_.Lost()) SendFrame(port_, wrs_, Command(kGo), Step::Go);
}

// The caller's progress for `phase`; the records written are counted for
// the result as well.
RecordProgress Run::Told(RunPhase phase) {
    return [this, phase](std::size_t done, std::size_t total) {
        if (phase == RunPhase::Writing) result_.recordsWritten = done;
        if (options_.progress) options_.progress(phase, done, total);
    };
}

FlashingResult Run::Flash(const FirmwareImage& image, bool eeprom) {
    if (!ImageFitForFlashing(image, eeprom)) return Refuse(kFileCorrupt);
    // The image's EEPROM records would be written over what is kept.
    if (options_.keepEeprom && eeprom) return Refuse("The EEPROM cannot be kept and written from the image in one run");
    if (!options_.synchronised && !Synchronise()) return result_;
    if (!IdentifyChip()) return result_;
    if (options_.beforeErase && !options_.beforeErase(result_.chipId)) {
        return End(kNotFlashed, FlashingOutcome::Skipped);
    }

    ByteString kept;
    std::optional<FlashingOutcome> untouched;  // set when the run ends short of the erase
    if (!KeepEeprom(kept, untouched)) return result_;
    Programmed done;
    // This chip's own copy when it gets bytes of its own; the backup on the
    // disk keeps the EEPROM as it was read.
    std::optional<FirmwareImage> own;
    if (!untouched && options_.patchFor) {
        const ChipPatch patch = options_.patchFor(result_.chipId);
        own = image;
        if (!Overlay(own->bytes, patch.image) || !Overlay(kept, patch.kept)) {
            Warn(op_, "The chip's own bytes do not lie inside what the run writes: nothing was erased");
            untouched = FlashingOutcome::FileProblem;
        }
    }
    if (!untouched) done = EraseAndProgram(own ? *own : image, eeprom, kept);
    if (options_.keepEeprom && done.erased && !done.keptBack) WarnBackupRemains();
    Go();

    if (port_.Lost()) return End(kRunFailed, FlashingOutcome::PortProblem);
    if (untouched) return End(kNotFlashed, *untouched);
    if (!done.written) return End(kRunFailed, FlashingOutcome::Refused);
    return End(kRunSucceeded, FlashingOutcome::Written);
}

FlashingResult Run::Restore(const ByteString& area) {
    if (const auto problem = BackupSizeProblem(static_cast<std::int64_t>(area.size()))) return Refuse(*problem);
    if (!Synchronise()) return result_;
    // No Go: a restore mends what a failed run left, whose program area may
    // be half written; the chip stays in its bootloader for the next run.
    const bool written = WriteKeptBack(area);
    if (port_.Lost()) return End(kRunFailed, FlashingOutcome::PortProblem);
    if (!written) return End(kRunFailed, FlashingOutcome::Refused);
    return End(kEepromRestored, FlashingOutcome::Written);
}

}  // namespace

// The run erases the memory first, so a short or wrong image would leave the
// device empty or with made-up options.
bool ImageFitForFlashing(const FirmwareImage& image, bool eeprom) {
    const std::size_t size = image.Size();
    if (size < kHeaderSize) return false;
    if (eeprom && size < kEepromEnd) return false;
    const auto programOffset = static_cast<std::size_t>(kProgramOffset);
    if (size >= programOffset) return size > programOffset && image.bytes[programOffset] == kProgramMarker;
    return eeprom;  // without the program area and the EEPROM, nothing would be written
}

FlashingResult RunFlashing(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareChoice& choice,
                           const FlashingOptions& options) {
    Run run(port, op, wrs, options);
    // Read once: the image check, the erase and the transfer must agree on it.
    const bool eeprom = op.EepromChecked();
    if (!choice.Chosen()) return run.Refuse("Please choose File");
    std::string shown;
    const std::optional<FirmwareImage> image = LoadFirmwareImage(op, choice.path, shown);
    if (!image) return run.RefusedInBox(shown);
    if (options.imageRead) options.imageRead(*image);
    return run.Flash(*image, eeprom);
}

FlashingResult RunFlashing(SerialPort& port, Operator& op, ByteString& wrs, const FirmwareImage& image,
                           const FlashingOptions& options) {
    Run run(port, op, wrs, options);
    return run.Flash(image, op.EepromChecked());
}

FlashingResult RestoreEeprom(SerialPort& port, Operator& op, ByteString& wrs, const ByteString& area,
                             std::chrono::milliseconds wakePatience) {
    FlashingOptions options;
    options.wakePatience = wakePatience;
    Run run(port, op, wrs, options);
    return run.Restore(area);
}

std::optional<std::string> BackupSizeProblem(std::int64_t size, const std::string& path) {
    const auto length = static_cast<std::int64_t>(kKeptEeprom.length);
    if (size == length) return std::nullopt;
    // Appended piece by piece: GCC 12 at -O3 takes a chain of concatenations
    // for overlapping copies (-Wrestrict).
    std::string text;
    if (path.empty()) {
        text = "An EEPROM backup holds ";
        text += std::to_string(length);
        text += " bytes, this one ";
        text += std::to_string(size);
    } else {
        text = "The EEPROM backup ";
        text += path;
        text += " holds ";
        text += std::to_string(size);
        text += " bytes; a backup of the EEPROM holds ";
        text += std::to_string(length);
    }
    return text;
}

}  // namespace veltra::rom
