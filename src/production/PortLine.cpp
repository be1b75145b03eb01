/*
 * Runs one port's line from its open to its end. A port that will not open still leaves one failed
 * device in the record and the tally; an opened port gets the image facts, a serial-number hold
 * when numbers are active, and a flashing turn (ROM or download) that RunLineOfDevices repeats for
 * each device. Every device's record is written through Record as soon as it ends, and AfterRecord
 * makes a success without a record count as a file problem. A port that goes is awaited and the
 * line resumes, counts kept, until it fails to return or a stop comes.
 */
#include "production/PortLine.h"

#include "production/DeviceTurns.h"
#include "production/LineOfDevices.h"
#include "production/PortOpening.h"
#include "production/Words.h"
#include "serial/SerialPort.h"

namespace veltra::production {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string PortSummary(const PortLineResult& result) {
    // The tally line is shown only once the port opened; before that there is nothing counted to
    // summarise but the failed open.
    return result.opened ? TallyLine(result.tally) : "the port could not be opened";
}

records::RunOrigin OriginOf(const LineOptions& options) {
    return {OperationName(options.operation), options.file, options.ChipIdAsked()};
}

// Chip and serial are set on the log first, so the row that Write appends carries them; a failed
// write is complained with the log's own reason.
bool Record(records::PortLog& log, LineOperator& op, const DeviceEnd& end) {
    log.SetChip(ChipIdHex(end.chipId), ChipIdReason(end.chipId));
    log.SetSerial(end.serial, end.deviceSha256);
    std::string problem;
    if (log.Write(end.number, OneLine(end.closing), end.bytes, end.elapsed, ExitNumber(end.verdict), problem)) {
        return true;
    }
    op.Complain(problem);
    return false;
}

Verdict AfterRecord(Verdict verdict, bool recorded) {
    // Only a success is changed by a missing record: Succeeded with recorded false gives
    // FileProblem, while a failure stays the failure it was, recorded or not.
    return recorded || verdict != Verdict::Succeeded ? verdict : Verdict::FileProblem;
}

PortLineResult RunPortLine(const LineJob& job, const std::string& portName, LineOperator& op, std::stop_token stop,
                           const LineTally* goesOn) {
    const LineOptions& options = job.options;
    PortLineResult line;
    // A restarted line carries on from the earlier counts, so device numbers continue: with 5
    // devices counted before, a failed open here is recorded as device 6.
    if (goesOn != nullptr) line.tally = *goesOn;
    records::PortLog log(job.records, portName, OriginOf(options));
    SerialPort port(op);
    const auto start = Clock::now();
    const std::string settings = LineSettings(options);
    if (!OpenDevicePort(port, op, portName, settings)) {
        // The line still leaves its record, as its first device.
        DeviceEnd end;
        end.number = line.tally.devices + 1;
        end.closing = NotAvailable(portName);
        end.verdict = Verdict::PortProblem;
        end.elapsed = Clock::now() - start;
        // The failed open is counted in the tally too, with the verdict that stands after its
        // record.
        line.tally.Fail(AfterRecord(end.verdict, Record(log, op, end)));
        op.ShowEnded("ended: " + PortSummary(line));
        return line;
    }
    line.opened = true;
    log.KeepImage(job.facts);
    ByteString wrs;
    // Handed to every round of the line so each device's record is written as it ends, not at the
    // line's end.
    const DeviceEndedHook recorded = [&log, &op](const DeviceEnd& end) { return Record(log, op, end); };
    DeviceSerials serials(job.shared, options, job.serialPlace, op);
    DeviceReadyHook ready;
    // Left empty when no serial numbers are given out, so the line does not wait on a pool.
    if (serials.Active()) ready = [&serials](std::stop_token holding) { return serials.Hold(holding); };
    RomLineMemory memory;
    const FlashDevice flash = options.ThroughRom()
                                  ? RomTurn(port, op, wrs, job.image, options, portName, memory, serials)
                                  : DownloadTurn(port, op, wrs, job.image, options, serials);
    LineStart stretch = goesOn != nullptr ? LineStart::Returned : LineStart::Fresh;
    for (;;) {
        // The loop repeats only when the port has gone; any other end leaves it at once.
        const LineEnd end = RunLineOfDevices(port, op, wrs, flash, line.tally, stop, stretch, recorded, ready);
        if (end != LineEnd::PortGone) break;
        // A port that has gone and does not come back ends its line with the
        // port problem, whether a device was on it or not.
        if (options.reconnect.count() == 0 || stop.stop_requested() ||
            !AwaitPortReturn(port, op, portName, settings, options.reconnect, stop)) {
            line.tally.Fail(Verdict::PortProblem);
            break;
        }
        ++line.tally.reconnects;
        // After a return the next round starts as Returned, as a restarted line does.
        stretch = LineStart::Returned;
    }
    // Closed before the summary is shown, so the port is free by the time the operator reads that
    // the line has ended.
    port.ClosePort();
    op.ShowEnded("ended: " + PortSummary(line));
    return line;
}

}  // namespace veltra::production
