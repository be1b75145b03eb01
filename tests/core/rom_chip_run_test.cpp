// What a ROM bootloader run learns of the chip before its erase, and the
// data EEPROM kept through the erase: the core's run in this process against
// the simulated bootloader (or a scripted far end) over a real
// pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rombootloader/BootloaderFrames.h"
#include "rombootloader/FlashingRun.h"
#include "rombootloader/ImageTransfer.h"
#include "sim/RomBootloaderDevice.h"
#include "sim/ScriptedDevice.h"
#include "support/Bytes.h"
#include "support/PullableLine.h"
#include "support/RecordingOperator.h"
#include "support/SimLink.h"
#include "support/TempFolder.h"

namespace veltra::rom {
namespace {

using sim::RomBootloaderDevice;
using sim::RomFrame;
using sim::RomOptions;
using testing::Bytes;
using testing::SimLink;

// Base address of the data EEPROM in the simulated chip. It also anchors the read-back box's
// address: kEeprom + 0x80 is printed as 0x04080.
constexpr std::uint32_t kEeprom = 0x4000;
// Length of the EEPROM area kept through the erase. RestoreEeprom insists on it: a backup of 1023
// bytes is refused with "holds 1024 bytes, this one 1023". The byte at kEeprom + kKept must keep
// its factory value after a restore.
constexpr std::size_t kKept = 1024;

// One program record after the header and the EEPROM records the run leaves
// out.
FirmwareImage Image() {
    // Sized to kProgramOffset + kRecordSize, so exactly one program record follows the header. The
    // run still counts two records written: this one and a blank one where the image ends.
    FirmwareImage image;
    image.bytes.resize(static_cast<std::size_t>(kProgramOffset) + kRecordSize);
    // The i * 7 + 3 pattern wraps through uint8_t, so no record is all one value. The marker
    // written next overrides the pattern's byte at kProgramOffset.
    for (std::size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    image.bytes[static_cast<std::size_t>(kProgramOffset)] = kProgramMarker;
    return image;
}

// Everything from kProgramOffset to the end of Image(), marker included: the one record a flashed
// chip must hold at kProgramBase.
ByteString ProgramRecord() {
    const FirmwareImage image = Image();
    ByteString record;
    // Copies the uint8_t image bytes into the char-based ByteString one at a time, so it can be
    // compared with rom->Memory().
    for (auto at = image.bytes.begin() + kProgramOffset; at != image.bytes.end(); ++at) {
        record += static_cast<char>(*at);
    }
    return record;
}

// Only a frame the device logged as a command, whose bytes are the Erase Memory command pair,
// counts; an address or data frame with the same bytes does not.
bool IsEraseCommand(const RomFrame& frame) {
    return frame.kind == RomFrame::Kind::Command && frame.bytes == Command(kEraseMemory);
}

// Masks to the low byte first, because callers pass ~calibration[i], which promotes the char to
// int before the complement. For example 0x3C gives ~60 = -61, and -61 & 0xFF = 0xC3, printed
// "0xC3". Eight chars fit "0x", two digits and the terminator.
std::string Hex(int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte & 0xFF));
    return text;
}

std::string LastTrafficLog(const SimLink& link) { return link.op.LastTrafficLog(); }

// The size check comes first, so compare never gets a position past the start of text; an empty
// end always matches.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(RomChipRun, TheChipIsAskedBeforeAnythingIsErased) {
    using Answer = ChipIdReading::Answer;
    struct Case {
        const char* what;
        RomOptions device;
        bool flash;  // what beforeErase answers
        FlashingOutcome outcome;
        std::string lastWords;
        Answer answer;
    };
    const Case cases[] = {
        {"the caller skips the chip", {}, false, FlashingOutcome::Skipped, "Not flashed", Answer::Read},
        {"the caller flashes the chip", {}, true, FlashingOutcome::Written, "-----Succefull------", Answer::Read},
        {"read-out protection hides the ID", {.readProtected = true}, true, FlashingOutcome::Written,
         "-----Succefull------", Answer::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rom = std::make_shared<RomBootloaderDevice>(c.device);
        SimLink link(rom);
        std::optional<ChipIdReading> told;
        // -1 until the callback runs, so a missing call can't pass for "no erase yet".
        int erasesWhenTold = -1;
        FlashingOptions options;
        options.chipId = MemoryArea{0x48CD, 12};
        // Records the reading and the erase count at the moment of the call. Its return value
        // decides whether the run erases and writes, or ends with "Not flashed".
        options.beforeErase = [&](const ChipIdReading& chip) {
            told = chip;
            erasesWhenTold = rom->GlobalErases();
            return c.flash;
        };
        const FlashingResult result = RunFlashing(link.port, link.op, link.wrs, Image(), options);
        EXPECT_EQ(result.outcome, c.outcome) << link.op.Shown();
        EXPECT_TRUE(EndsWith(LastTrafficLog(link), c.lastWords)) << LastTrafficLog(link);
        EXPECT_EQ(result.closing, c.lastWords);
        EXPECT_FALSE(result.closingInBox);
        // The program record, and the blank one where the image ends.
        EXPECT_EQ(result.recordsWritten, c.flash ? 2u : 0u);

        ASSERT_TRUE(told.has_value());
        // Zero global erases when the callback ran shows the chip was asked before anything was
        // erased, in the skipped case as well.
        EXPECT_EQ(erasesWhenTold, 0);
        // A refused read (read-out protection) must reach both the callback and the result as
        // empty bytes, not stale or default ones.
        const ByteString id = c.answer == Answer::Read ? sim::DefaultChipId() : ByteString{};
        EXPECT_EQ(told->answer, c.answer);
        EXPECT_EQ(told->bytes, id);
        EXPECT_EQ(result.chipId.answer, c.answer);
        EXPECT_EQ(result.chipId.bytes, id);
        EXPECT_EQ(rom->GlobalErases(), c.flash ? 1 : 0);
        EXPECT_EQ(rom->GoReceived(), c.flash) << "a chip skipped gets no Go";
        // With flash false the program area must not hold the record, so a skipped chip was left
        // untouched.
        EXPECT_EQ(rom->Memory(kProgramBase, kRecordSize) == ProgramRecord(), c.flash);

        // A Read Memory refused at its command sends no address: the next
        // frame is a command the bootloader takes.
        const std::vector<RomFrame> log = rom->Log();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log[0].bytes, Command(kReadMemory));
        // Under read-out protection the device does not acknowledge the Read Memory command. The
        // frame after it must be the erase command, acknowledged: no address frame was left behind
        // to be taken as a command.
        if (c.answer == Answer::Refused) {
            EXPECT_FALSE(log[0].acknowledged);
            ASSERT_GE(log.size(), 2u);
            EXPECT_TRUE(IsEraseCommand(log[1]) && log[1].acknowledged);
        }
    }
}

// A port that goes while Get is awaited ends the run before the chip was
// asked for its ID: nobody is told of a chip, and nothing is erased.
TEST(RomChipRun, APortLostDuringGetLeavesTheChipIdNotAsked) {
    auto rom = std::make_shared<RomBootloaderDevice>();
    // The line is pulled after one frame. The run never gets to the chip ID read, so the result
    // must say NotAsked.
    testing::PullableLine line(rom, 1);  // the synchronisation's 0x7F, then Get pulls the adapter
    testing::RecordingOperator op;
    SerialPort port(op);
    // Maps any port name to the pseudo-terminal's path. The run opens "ttyUSB0", and the lost-port
    // box names that port, not the device path.
    port.SetDeviceNameMap([path = line.Path()](const std::string&) { return path; });
    ASSERT_TRUE(port.OpenPort("ttyUSB0", "115200,n,8,1"));
    ByteString wrs;
    bool told = false;
    FlashingOptions options;
    // Without requireGet the run would not wait on Get, and the line would not be pulled where
    // this test needs it.
    options.requireGet = true;
    options.chipId = MemoryArea{0x48CD, 12};
    // Sets the flag and answers true in one expression, so a call would both be seen and let the
    // run go on.
    options.beforeErase = [&told](const ChipIdReading&) { return told = true; };

    const FlashingResult result = RunFlashing(port, op, wrs, Image(), options);

    EXPECT_TRUE(line.Pulled());
    EXPECT_EQ(result.outcome, FlashingOutcome::PortProblem);
    EXPECT_EQ(result.chipId.answer, ChipIdReading::Answer::NotAsked);
    EXPECT_TRUE(result.chipId.bytes.empty());
    EXPECT_EQ(result.closing, "-----Failed------");
    EXPECT_FALSE(result.closingInBox);
    EXPECT_FALSE(told);
    EXPECT_EQ(op.MessageTexts(), std::vector<std::string>{"The port ttyUSB0 is gone (was the adapter unplugged?)"});
    EXPECT_EQ(rom->SyncAttempts(), 1);
    // The device logs frames after its synchronisation; an empty log means Get and everything
    // after it were lost with the line.
    EXPECT_TRUE(rom->Log().empty()) << "no frame after the synchronisation reached the chip";
}

TEST(RomChipRun, WhatIsNoBootloaderOrWokenAlreadyIsToldApart) {
    // Answers the synchronisation, then nothing: no Get comes back.
    auto silent = std::make_shared<sim::ScriptedDevice>();
    // Answers only the 0x7F, with an acknowledgement; every Get after it meets silence, so the run
    // must call this "No bootloader" rather than "No connection".
    silent->On(Bytes({0x7F}), {{Bytes({0x79})}});
    SimLink quiet(silent);
    bool asked = false;
    FlashingOptions options;
    options.requireGet = true;
    // The same options object is reused below for the woken chip, with requireGet and this
    // callback still set.
    options.beforeErase = [&asked](const ChipIdReading&) { return asked = true; };
    const FlashingResult result = RunFlashing(quiet.port, quiet.op, quiet.wrs, Image(), options);
    EXPECT_EQ(result.outcome, FlashingOutcome::NotBootloader);
    EXPECT_EQ(result.closing, "No bootloader");
    EXPECT_TRUE(EndsWith(LastTrafficLog(quiet), "No bootloader")) << LastTrafficLog(quiet);
    EXPECT_FALSE(asked);
    // Get three times, the last after a lone byte that would complete a
    // command's pair a bootloader held; nothing else, no Go.
    EXPECT_EQ(quiet.device->Received(), Bytes({0x7F}) + Command(kGet) + Command(kGet) + Bytes({0xFF}) + Command(kGet));

    // Woken by someone else: the run goes straight to Get.
    auto rom = std::make_shared<RomBootloaderDevice>();
    // Feeds the 0x7F straight to the simulation before any link exists, so the bootloader is
    // already synchronised with one attempt counted.
    rom->OnBytes(Bytes({0x7F}));
    SimLink awake(rom);
    options.synchronised = true;
    EXPECT_EQ(RunFlashing(awake.port, awake.op, awake.wrs, Image(), options).outcome, FlashingOutcome::Written)
        << awake.op.Shown();
    // Still one attempt: with synchronised set, the run sent no 0x7F of its own, which this
    // bootloader would otherwise count.
    EXPECT_EQ(rom->SyncAttempts(), 1);
    EXPECT_EQ(awake.device->Received().substr(0, 2), Command(kGet));
    EXPECT_EQ(rom->Memory(kProgramBase, kRecordSize), ProgramRecord());
}

TEST(RomChipRun, KeptEepromIsHandedOverBeforeTheEraseAndWrittenBackAfterIt) {
    const ByteString calibration = RomBootloaderDevice::CalibrationPattern();
    auto rom = std::make_shared<RomBootloaderDevice>(RomOptions{.calibration = calibration});
    SimLink link(rom);
    ByteString kept;
    std::optional<ChipIdReading> chipWhenKept;
    int erasesWhenKept = -1;
    FlashingOptions options;
    // Read-back on, so each written record is read and compared. Writing the kept EEPROM back is
    // checked as well as written.
    options.readBack = true;
    options.chipId = MemoryArea{0x48CD, 12};
    // Receives the area read before the erase and the chip ID; returning true tells the run the
    // backup is kept, so it may erase.
    options.keepEeprom = [&](const ByteString& area, const ChipIdReading& chip) {
        kept = area;
        chipWhenKept = chip;
        erasesWhenKept = rom->GlobalErases();
        return true;
    };
    EXPECT_EQ(RunFlashing(link.port, link.op, link.wrs, Image(), options).outcome, FlashingOutcome::Written)
        << link.op.Shown();
    EXPECT_TRUE(link.op.messages.empty()) << link.op.Shown();
    EXPECT_EQ(kept, calibration);
    ASSERT_TRUE(chipWhenKept.has_value()) << "the keeper names the backup by the chip";
    EXPECT_EQ(chipWhenKept->answer, ChipIdReading::Answer::Read);
    EXPECT_EQ(chipWhenKept->bytes, sim::DefaultChipId());
    // The keeper was handed the bytes while the chip was still unerased.
    EXPECT_EQ(erasesWhenKept, 0);
    EXPECT_EQ(rom->GlobalErases(), 1);
    // No separate EEPROM erase: the global erase clears it, and the run then writes the kept bytes
    // back.
    EXPECT_EQ(rom->EepromErases(), 0);
    EXPECT_EQ(rom->Memory(kEeprom, kKept), calibration);
    EXPECT_EQ(rom->Memory(kProgramBase, kRecordSize), ProgramRecord());
    EXPECT_TRUE(rom->GoReceived());
}

TEST(RomChipRun, KeptEepromThatCannotBeKeptOrWrittenBackSaysSo) {
    const ByteString calibration = RomBootloaderDevice::CalibrationPattern();
    // The box text is the fixed sentence joined by " and " to restoreHint, set below to the same
    // words.
    const std::string backupRemains = "The EEPROM was not written back: its backup file remains and can be written "
                                      "back with --restore-eeprom FILE";
    struct Case {
        const char* what;
        RomOptions device;
        bool kept;  // what keepEeprom answers
        bool eepromBox;
        FlashingOutcome outcome;
        std::vector<std::string> boxes;
        int erases;
        bool go;
        bool calibrationAfter;  // the chip holds its calibration at the end
    };
    // Each case differs from a clean run in one device option or one answer. The read-back case's
    // device stores the complement at kEeprom + 0x80, which is why the box quotes
    // ~calibration[0x80].
    const Case cases[] = {
        {"the EEPROM cannot be read", {.readProtected = true}, true, false, FlashingOutcome::Refused,
         {"The EEPROM could not be read: nothing was erased"}, 0, true, true},
        {"the backup cannot be kept", {}, false, false, FlashingOutcome::FileProblem, {}, 0, true, true},
        {"the EEPROM box is checked", {}, true, true, FlashingOutcome::FileProblem,
         {"The EEPROM cannot be kept and written from the image in one run"}, 0, false, true},
        {"a kept record refused", {.refuseWriteAt = kEeprom + 0x80}, true, false, FlashingOutcome::Refused,
         {" data -159,part error", backupRemains}, 1, true, false},
        {"a kept record read back different", {.corruptWriteAt = kEeprom + 0x80}, true, false,
         FlashingOutcome::Refused,
         {"Read-back differs at 0x04080: the microcontroller holds " + Hex(~calibration[0x80]) +
              ", the backup has " + Hex(calibration[0x80]),
          backupRemains},
         1, true, false},
        // Written back all the same: the erase has cleared it either way.
        {"a program record refused", {.refuseWriteAt = kProgramBase}, true, false, FlashingOutcome::Refused,
         {" data 0,part error"}, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied so each case's own option is kept while every device starts with the same
        // calibration bytes in its EEPROM.
        RomOptions device = c.device;
        device.calibration = calibration;
        auto rom = std::make_shared<RomBootloaderDevice>(device);
        SimLink link(rom);
        // Checks the operator's EEPROM box; keeping the EEPROM and writing it from the image
        // conflict, and the run refuses before sending a byte.
        link.op.eeprom = c.eepromBox;
        bool handedOver = false;
        FlashingOptions options;
        options.keepEeprom = [&](const ByteString&, const ChipIdReading&) {
            handedOver = true;
            return c.kept;
        };
        options.restoreHint = "can be written back with --restore-eeprom FILE";
        EXPECT_EQ(RunFlashing(link.port, link.op, link.wrs, Image(), options).outcome, c.outcome);
        EXPECT_EQ(link.op.MessageTexts(), c.boxes);
        // Either kind of erase counts: cases without an erase must show zero of both.
        EXPECT_EQ(rom->GlobalErases() + rom->EepromErases(), c.erases);
        EXPECT_EQ(rom->GoReceived(), c.go);
        // The keeper is called only when the EEPROM was read and the box is unchecked. A protected
        // chip fails at the read; the box case stops before the line.
        EXPECT_EQ(handedOver, !c.device.readProtected && !c.eepromBox);
        EXPECT_EQ(rom->Memory(kEeprom, kKept) == calibration, c.calibrationAfter);
        // A run that never erased either reached the line and ended "Not flashed", or sent nothing
        // and kept the initial "Running !  ".
        if (c.erases == 0) {
            EXPECT_TRUE(EndsWith(LastTrafficLog(link), c.go ? "Not flashed" : "Running !  "))
                << LastTrafficLog(link);
        }
        if (c.eepromBox) {
            EXPECT_TRUE(link.device->Received().empty()) << "nothing sent";
        }
    }
}

// What the run hands back: how it ended, in the words the operator saw last,
// and the records the Writing progress counted.
TEST(RomChipRun, TheResultEndsWithTheRunLogsLastWordsOrTheBoxThatEndedIt) {
    const testing::TempFolder folder("veltra-rom-result");
    // Never created, so opening it fails with the system's "No such file or directory" text quoted
    // in the case.
    const std::string missing = (folder.Path() / "missing.bin").string();
    struct Case {
        const char* what;
        RomOptions device;
        bool eepromBox;
        std::optional<FirmwareChoice> choice;  // the file chosen; none: Image() already read
        bool unmarked;                         // Image() without its program marker
        std::optional<bool> kept;              // what keepEeprom answers; none: nothing kept
        FlashingOutcome outcome;
        std::string closing;
        bool closingInBox;
        std::size_t records;  // Image()'s program record and the blank one where it ends; its EEPROM's eight
    };
    // Records count two for Image() and eight more when the EEPROM box adds its records: 10
    // written. If the program record is refused after them, 8.
    const Case cases[] = {
        {"written", {}, false, {}, false, {}, FlashingOutcome::Written, "-----Succefull------", false, 2},
        {"written with the EEPROM's records", {}, true, {}, false, {}, FlashingOutcome::Written,
         "-----Succefull------", false, 10},
        {"the program record refused after the EEPROM's", {.refuseWriteAt = kProgramBase}, true, {}, false, {},
         FlashingOutcome::Refused, "-----Failed------", false, 8},
        {"nobody answers the synchronisation", {.syncAttempt = 1000}, false, {}, false, {}, FlashingOutcome::NoSync,
         "No connection", false, 0},
        // A file problem too, but the run had begun on the line.
        {"the backup is not kept", {}, false, {}, false, false, FlashingOutcome::FileProblem, "Not flashed", false,
         0},
        {"no file chosen", {}, false, FirmwareChoice{}, false, {}, FlashingOutcome::FileProblem,
         "Please choose File", true, 0},
        {"the file is missing", {}, false, FirmwareChoice{missing, folder.Path().string() + "/", 10}, false, {},
         FlashingOutcome::FileProblem, "Cannot open firmware file " + missing + ": No such file or directory",
         true, 0},
        {"the image has no program marker", {}, false, {}, true, {}, FlashingOutcome::FileProblem,
         " File corrupt ", true, 0},
        {"the EEPROM both kept and written", {}, true, {}, false, true, FlashingOutcome::FileProblem,
         "The EEPROM cannot be kept and written from the image in one run", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rom = std::make_shared<RomBootloaderDevice>(c.device);
        SimLink link(rom);
        link.op.eeprom = c.eepromBox;
        FlashingOptions options;
        // 300 ms is the wake-up patience in every case, including the one where nobody answers the
        // synchronisation.
        options.wakePatience = std::chrono::milliseconds(300);
        // keepEeprom stays unset when the case has no value, so the run keeps nothing.
        if (c.kept) {
            options.keepEeprom = [&c](const ByteString&, const ChipIdReading&) { return *c.kept; };
        }
        FirmwareImage image = Image();
        // Clearing the marker byte at kProgramOffset leaves the size intact but makes the run
        // reject the image as " File corrupt ".
        if (c.unmarked) image.bytes[static_cast<std::size_t>(kProgramOffset)] = 0x00;
        // A case with a file goes through the overload that opens and checks it; the others hand
        // Image() over already read.
        const FlashingResult result = c.choice ? RunFlashing(link.port, link.op, link.wrs, *c.choice, options)
                                               : RunFlashing(link.port, link.op, link.wrs, image, options);
        EXPECT_EQ(result.outcome, c.outcome) << link.op.Shown();
        EXPECT_EQ(result.closing, c.closing);
        EXPECT_EQ(result.closingInBox, c.closingInBox);
        EXPECT_EQ(result.recordsWritten, c.records);
        // options.chipId is never set here, so no case reads the chip ID, whatever its outcome.
        EXPECT_EQ(result.chipId.answer, ChipIdReading::Answer::NotAsked);
        // When a box ended the run, its text is the closing. Nothing was sent and the run log
        // still shows only its opening words.
        if (c.closingInBox) {
            ASSERT_FALSE(link.op.messages.empty());
            EXPECT_EQ(link.op.messages.back().text, c.closing);
            EXPECT_EQ(LastTrafficLog(link), "Running !  ") << "the run log had no last words";
            EXPECT_TRUE(link.device->Received().empty()) << "nothing sent";
        } else {
            EXPECT_TRUE(EndsWith(LastTrafficLog(link), c.closing)) << LastTrafficLog(link);
        }
    }
}

// The box that says a backup remains ends with the caller's words on how to
// write it back, when it has any.
TEST(RomChipRun, TheBoxOfABackupThatRemainsEndsWithTheCallersHint) {
    struct Case {
        const char* what;
        std::string hint;
        std::string box;
    };
    const Case cases[] = {
        {"no hint", "", "The EEPROM was not written back: its backup file remains"},
        {"a hint", "can be written back from the Service menu",
         "The EEPROM was not written back: its backup file remains and can be written back from the Service menu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refuses a write inside the kept area after the erase, so the write-back fails and the
        // backup-remains box is shown.
        auto rom = std::make_shared<RomBootloaderDevice>(RomOptions{
            .refuseWriteAt = kEeprom + 0x80, .calibration = RomBootloaderDevice::CalibrationPattern()});
        SimLink link(rom);
        FlashingOptions options;
        options.keepEeprom = [](const ByteString&, const ChipIdReading&) { return true; };
        // An empty hint adds no " and ": the box ends at "remains".
        options.restoreHint = c.hint;
        EXPECT_EQ(RunFlashing(link.port, link.op, link.wrs, Image(), options).outcome, FlashingOutcome::Refused);
        // The first box is the refused write; the second is the one that tells where the backup
        // stands.
        EXPECT_EQ(link.op.MessageTexts(), (std::vector<std::string>{" data -159,part error", c.box}));
    }
}

TEST(RomChipRun, RestoreWritesTheBackupBackAndNothingElse) {
    const ByteString backup = RomBootloaderDevice::CalibrationPattern();
    auto rom = std::make_shared<RomBootloaderDevice>();
    SimLink link(rom);
    const FlashingResult result = RestoreEeprom(link.port, link.op, link.wrs, backup, std::chrono::milliseconds(1000));
    EXPECT_EQ(result.outcome, FlashingOutcome::Written) << link.op.Shown();
    EXPECT_EQ(result.closing, "EEPROM restored");
    EXPECT_TRUE(link.op.messages.empty()) << link.op.Shown();
    EXPECT_TRUE(EndsWith(LastTrafficLog(link), "EEPROM restored")) << LastTrafficLog(link);
    EXPECT_EQ(rom->Memory(kEeprom, kKept), backup);
    // The byte just past the area still holds the factory value, so the restore wrote the kKept
    // bytes and no more.
    EXPECT_EQ(rom->Memory(kEeprom + kKept, 1), Bytes({RomBootloaderDevice::kFactoryByte})) << "only the area";
    EXPECT_EQ(rom->GlobalErases() + rom->EepromErases(), 0);
    EXPECT_FALSE(rom->GoReceived());
    // Every address or data frame falls in [kEeprom, kEeprom + kKept). The only commands allowed
    // are Write Memory and Read Memory, with no erase, Get or Go.
    for (const RomFrame& frame : rom->Log()) {
        if (frame.kind != RomFrame::Kind::Command) {
            EXPECT_TRUE(frame.address >= kEeprom && frame.address < kEeprom + kKept) << frame.address;
        } else {
            EXPECT_TRUE(frame.bytes == Command(kWriteMemory) || frame.bytes == Command(kReadMemory));
        }
    }

    // A backup of another length never reaches the line.
    auto other = std::make_shared<RomBootloaderDevice>();
    SimLink untouched(other);
    // 1023 bytes, one short, with the default last argument. The length check refuses it before
    // the port sends anything.
    const FlashingResult refused = RestoreEeprom(untouched.port, untouched.op, untouched.wrs, backup.substr(1));
    EXPECT_EQ(refused.outcome, FlashingOutcome::FileProblem);
    EXPECT_EQ(untouched.op.MessageTexts(), std::vector<std::string>{"An EEPROM backup holds 1024 bytes, this one 1023"});
    // The closing is the box's own text, and closingInBox says the operator saw it in a box, not
    // in the run log.
    EXPECT_EQ(refused.closing, untouched.op.MessageTexts().back());
    EXPECT_TRUE(refused.closingInBox);
    EXPECT_TRUE(untouched.device->Received().empty());
}

}  // namespace
}  // namespace veltra::rom
