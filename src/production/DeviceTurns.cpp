/*
 * Builds the per-device callbacks that a line runs once a device has answered its wake-up: one for
 * the loader download and one for the ROM bootloader run. Each callback times the run, fills a
 * DeviceEnd from its result and passes it to DeviceSerials::Settle; a failed Settle ends the line.
 * DownloadReachedByte tells Settle whether a download's serial bytes may have left the station.
 * RomRunOptions turns the line's options into the ROM run's settings, to which RomTurn adds its
 * own.
 */
#include "production/DeviceTurns.h"

#include <chrono>
#include <optional>

#include "loader/Download.h"
#include "production/EepromKeeper.h"
#include "production/Words.h"
#include "rombootloader/ImageTransfer.h"

namespace veltra::production {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool DownloadReachedByte(const DownloadResult& result, std::size_t offset) {
    if (result.verdict == DownloadVerdict::Successful) return true;
    // NoConnection, FileError and NoFile all end before any block frame is sent.
    if (result.verdict != DownloadVerdict::Failed) return false;
    // A Failed result counts only accepted blocks, and the frame after them went out too. For
    // example, with 128 bytes taken, framesOut is 3, so offsets 0 to 191 count as reached and
    // offset 192 does not.
    const auto framesOut = static_cast<std::size_t>(result.bytes) / kBlockSize + 1;
    return offset / kBlockSize < framesOut;
}

FlashDevice DownloadTurn(SerialPort& port, LineOperator& op, ByteString& wrs, const FirmwareImage& image,
                         const LineOptions& options, DeviceSerials& serials) {
    return [&port, &op, &wrs, &image, &options, &serials](int number) -> std::optional<DeviceEnd> {
        const auto start = Clock::now();
        std::optional<FirmwareImage> own;
        // Without serials the shared image is sent as it is; with them, a stamped copy held in
        // `own` for the call.
        if (serials.Active()) own = serials.Stamped(image);
        const DownloadResult result =
            RunDownload(port, op, wrs, own ? *own : image, options.wait, LoaderWake::Answered);
        DeviceEnd end;
        end.number = number;
        end.elapsed = Clock::now() - start;
        end.closing = StatusText(result);
        end.verdict = VerdictOf(result, port.Lost());
        end.bytes = result.bytes;
        if (!serials.Settle(end, DownloadReachedByte(result, serials.Place().offset))) end.endsLine = true;
        return end;
    };
}

rom::FlashingOptions RomRunOptions(const LineOptions& options, LineOperator& op, const std::string& portName) {
    op.SetEeprom(options.eeprom);
    rom::FlashingOptions run;
    run.wakePatience = options.wait;
    run.readBack = options.verify;
    // The Writing phase shows "written"; every other phase shows "read back".
    run.progress = [&op](rom::RunPhase phase, std::size_t done, std::size_t total) {
        op.ShowRecords(phase == rom::RunPhase::Writing ? "written" : "read back", done, total);
    };
    if (options.ChipIdAsked()) run.chipId = rom::MemoryArea{options.chipIdAddress, options.chipIdLength};
    if (options.keepEeprom) {
        run.keepEeprom = [&options, &op, portName](const ByteString& area, const rom::ChipIdReading& chip) {
            // The backup is keyed by the chip's ID in hex, which is empty when the ID was not
            // read.
            return KeepEeprom(options, op, portName, ChipIdHex(chip), area);
        };
    }
    if (!options.restoreWith.empty()) run.restoreHint = "can be written back with " + options.restoreWith + " FILE";
    return run;
}

FlashDevice RomTurn(SerialPort& port, LineOperator& op, ByteString& wrs, const FirmwareImage& image,
                    const LineOptions& options, const std::string& portName, RomLineMemory& memory,
                    DeviceSerials& serials) {
    return [&port, &op, &wrs, &image, &options, portName, &memory,
            &serials](int number) -> std::optional<DeviceEnd> {
        rom::FlashingOptions run = RomRunOptions(options, op, portName);
        // Woken by the line's probe, and only a ROM bootloader is flashed.
        run.synchronised = true;
        run.requireGet = true;
        run.beforeErase = [&memory](const rom::ChipIdReading& chip) {
            // The board flashed last, back in its bootloader (reset, or put
            // on again): flashed once is enough.
            return chip.answer != rom::ChipIdReading::Answer::Read || LowerHex(chip.bytes) != memory.lastChipId;
        };
        if (serials.Active()) {
            run.patchFor = [&serials, &image](const rom::ChipIdReading& chip) { return serials.PatchFor(chip, image); };
        }
        const auto start = Clock::now();
        const rom::FlashingResult result = rom::RunFlashing(port, op, wrs, image, run);
        // Neither outcome is a device's end: no DeviceEnd is made and Settle is not called, so the
        // held number stays for the next board.
        if (result.outcome == rom::FlashingOutcome::NotBootloader) {
            op.Say("no ROM bootloader: the device answered 0x7F but not Get; not flashed");
            return std::nullopt;
        }
        if (result.outcome == rom::FlashingOutcome::Skipped) {
            op.Say("already flashed: chip ID " + ChipIdHex(result.chipId));
            return std::nullopt;
        }
        DeviceEnd end;
        end.number = number;
        end.elapsed = Clock::now() - start;
        end.closing = result.closing;
        end.verdict = VerdictOf(result.outcome);
        end.bytes = static_cast<std::int64_t>(result.recordsWritten * rom::kRecordSize);
        end.chipId = result.chipId;
        // A backup of the EEPROM that could not be kept: every board after
        // would meet the same.
        end.endsLine = result.outcome == rom::FlashingOutcome::FileProblem;
        // writingBegan stands for bytes that may have reached the board. A run that ended before
        // writing keeps its number held for the next board.
        if (!serials.Settle(end, result.writingBegan)) end.endsLine = true;
        // Only a full write with a readable chip ID is remembered, so beforeErase skips that board
        // if it comes back, while a failed board may be flashed again.
        if (result.outcome == rom::FlashingOutcome::Written && !ChipIdHex(result.chipId).empty()) {
            memory.lastChipId = ChipIdHex(result.chipId);
        }
        return end;
    };
}

}  // namespace veltra::production
