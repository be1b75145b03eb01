/*
 * Flashes or restores one device on one port with its record. Each run opens a PortLog for the
 * port, opens the port, runs the ROM bootloader or a download, closes the port and passes the end
 * through Recorded, which tells the operator and then writes the record. A run that stops before
 * reaching the device (no serial number, a port that will not open, an unreadable backup) becomes
 * a BeforeTheLine end. Two clocks are kept: `start` times an end that never got to the line,
 * `runStart`, taken after the open, times the run itself.
 */
#include "production/SingleRun.h"

#include <span>

#include "firmware/Sha256.h"
#include "loader/Download.h"
#include "production/DeviceTurns.h"
#include "production/PortLine.h"
#include "production/PortOpening.h"
#include "production/Words.h"
#include "records/EepromBackup.h"
#include "records/PortLog.h"
#include "rombootloader/ImageTransfer.h"
#include "serial/SerialPort.h"

namespace veltra::production {
namespace {

using Clock = std::chrono::steady_clock;

// The end told, its record written, its verdict what stands after it.
DeviceEnd Recorded(records::PortLog& log, LineOperator& op, DeviceEnd end) {
    // The operator is told the end before its record is written, so what it shows is the verdict
    // before AfterRecord; the end returned carries the verdict after it.
    op.SingleRunEnded(end);
    end.verdict = AfterRecord(end.verdict, Record(log, op, end));
    return end;
}

DeviceEnd BeforeTheLine(records::PortLog& log, LineOperator& op, const std::string& closing, Verdict verdict,
                        Clock::time_point start) {
    DeviceEnd end;
    // A single run is always device 1.
    end.number = 1;
    end.closing = closing;
    end.verdict = verdict;
    end.elapsed = Clock::now() - start;
    // Marks the closing as the box that said why, not a run log's last words.
    end.beforeTheLine = true;
    return Recorded(log, op, end);
}

// The end of a ROM bootloader run: its last words, or the box of a run that
// ended before its run log had any.
DeviceEnd RomEnd(const rom::FlashingResult& result, std::int64_t bytes, Clock::time_point start) {
    DeviceEnd end;
    end.number = 1;
    end.closing = result.closing;
    // A ROM run that ended before its run log had words closes with a box, and is marked the same
    // way.
    end.beforeTheLine = result.closingInBox;
    end.verdict = VerdictOf(result.outcome);
    end.elapsed = Clock::now() - start;
    end.bytes = bytes;
    end.chipId = result.chipId;
    return end;
}

// A download's end: its status line, and the bytes the device took.
DeviceEnd DownloadEnd(const DownloadResult& result, bool portLost, Clock::time_point start) {
    DeviceEnd end;
    end.number = 1;
    end.closing = StatusText(result);
    // VerdictOf also gets whether the port was lost during the download.
    end.verdict = VerdictOf(result, portLost);
    end.elapsed = Clock::now() - start;
    end.bytes = result.bytes;
    return end;
}

// One chip is flashed whatever its ID: it is only told.
void SayChip(LineOperator& op, const rom::ChipIdReading& chip) {
    // The chip only reaches the operator as words; nothing here refuses a chip by its ID.
    op.Say(chip.answer == rom::ChipIdReading::Answer::Read ? "chip ID " + ChipIdHex(chip) : "chip ID unreadable");
}

}  // namespace

DeviceEnd EndedBeforeTheLine(const LineOptions& options, const std::string& portName, LineOperator& op,
                             const records::RecordSinks& records, const std::string& closing, Verdict verdict,
                             Clock::time_point start) {
    // The log exists only for this one record.
    records::PortLog log(records, portName, OriginOf(options));
    return BeforeTheLine(log, op, closing, verdict, start);
}

DeviceEnd RunSingle(const LineOptions& options, const std::string& portName, const FirmwareChoice& choice,
                    LineOperator& op, const records::RecordSinks& records) {
    const auto start = Clock::now();
    records::PortLog log(records, portName, OriginOf(options));
    SerialPort port(op);
    if (!OpenDevicePort(port, op, portName, LineSettings(options))) {
        // Timed from `start`, so the failed open is the whole elapsed time.
        return BeforeTheLine(log, op, NotAvailable(portName), Verdict::PortProblem, start);
    }
    ByteString wrs;
    // Taken after the open, so the run's elapsed time leaves out opening the port.
    const auto runStart = Clock::now();
    DeviceEnd end;
    if (options.ThroughRom()) {
        rom::FlashingOptions run = RomRunOptions(options, op, portName);
        // No image facts are kept up front here, unlike RunSingleImage; the log's hook is given to
        // the run instead.
        run.imageRead = log.ImageHook();
        if (options.ChipIdAsked()) {
            // Returning true lets the run go on to erase whatever chip was read.
            run.beforeErase = [&op](const rom::ChipIdReading& chip) {
                SayChip(op, chip);
                return true;
            };
        }
        const rom::FlashingResult result = rom::RunFlashing(port, op, wrs, choice, run);
        // The bytes are counted in whole records: 3 records written give 3 × kRecordSize bytes.
        end = RomEnd(result, static_cast<std::int64_t>(result.recordsWritten * rom::kRecordSize), runStart);
    } else {
        const DownloadResult result = RunDownload(port, op, wrs, choice, options.wait, LoaderWake::Needed,
                                                  log.ImageHook());
        end = DownloadEnd(result, port.Lost(), runStart);
    }
    // Closed before the record is written.
    port.ClosePort();
    return Recorded(log, op, end);
}

DeviceEnd RunSingleImage(const LineOptions& options, const std::string& portName, const FirmwareImage& image,
                         LineOperator& op, const records::RecordSinks& records, DeviceSerials& serials) {
    const auto start = Clock::now();
    records::PortLog log(records, portName, OriginOf(options));
    log.KeepImage(records::FactsOf(image));
    // A single run waits for a number as long as it takes: the device is
    // not touched before.
    if (!serials.Hold(std::stop_token{})) {
        return BeforeTheLine(log, op, "No serial number", Verdict::FileProblem, start);
    }
    SerialPort port(op);
    if (!OpenDevicePort(port, op, portName, LineSettings(options))) {
        return BeforeTheLine(log, op, NotAvailable(portName), Verdict::PortProblem, start);
    }
    ByteString wrs;
    const auto runStart = Clock::now();
    DeviceEnd end;
    bool reached = false;
    if (options.ThroughRom()) {
        rom::FlashingOptions run = RomRunOptions(options, op, portName);
        // Always set here, unlike RunSingle, but the chip is said only when a chip ID is asked
        // for.
        run.beforeErase = [&op, &options](const rom::ChipIdReading& chip) {
            if (options.ChipIdAsked()) SayChip(op, chip);
            return true;
        };
        // The patch is built from the chip as read, so the number is placed for that chip.
        run.patchFor = [&serials, &image](const rom::ChipIdReading& chip) { return serials.PatchFor(chip, image); };
        const rom::FlashingResult result = rom::RunFlashing(port, op, wrs, image, run);
        end = RomEnd(result, static_cast<std::int64_t>(result.recordsWritten * rom::kRecordSize), runStart);
        // Whether the run got far enough to write: for ROM once writing began, for a download once
        // it reached the byte at the serial place's offset; Settle gets it with the end.
        reached = result.writingBegan;
    } else {
        const DownloadResult result =
            RunDownload(port, op, wrs, serials.Stamped(image), options.wait, LoaderWake::Needed);
        end = DownloadEnd(result, port.Lost(), runStart);
        reached = DownloadReachedByte(result, serials.Place().offset);
    }
    port.ClosePort();
    // Settled before Recorded, so Settle sees the run's verdict before a missing record can change
    // it.
    serials.Settle(end, reached);
    return Recorded(log, op, end);
}

DeviceEnd RunRestore(const LineOptions& options, const std::string& portName, LineOperator& op,
                     const records::RecordSinks& records) {
    const auto start = Clock::now();
    records::PortLog log(records, portName, OriginOf(options));
    ByteString area;
    std::string problem;
    if (!records::ReadBackup(options.file, area, problem)) {
        op.ShowMessage({problem, MessageIcon::None, {}});
        // The box is shown and the record written, and the port is never opened.
        return BeforeTheLine(log, op, problem, Verdict::FileProblem, start);
    }
    // A restore's image facts are the backup's size and the SHA-256 of its bytes.
    log.KeepImage({static_cast<std::int64_t>(area.size()),
                   Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(area.data()), area.size()))});

    SerialPort port(op);
    if (!OpenDevicePort(port, op, portName, LineSettings(options))) {
        return BeforeTheLine(log, op, NotAvailable(portName), Verdict::PortProblem, start);
    }
    ByteString wrs;
    const auto runStart = Clock::now();
    const rom::FlashingResult result = rom::RestoreEeprom(port, op, wrs, area, options.wait);
    port.ClosePort();
    // The whole area counts as written only on Written; a 256-byte area that failed counts 0
    // bytes.
    const std::int64_t written = result.outcome == rom::FlashingOutcome::Written ? static_cast<std::int64_t>(area.size()) : 0;
    return Recorded(log, op, RomEnd(result, written, runStart));
}

}  // namespace veltra::production
