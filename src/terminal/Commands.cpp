#include "terminal/Commands.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "database/SharedRecord.h"
#include "firmware/FileChoice.h"
#include "firmware/SerialStamp.h"
#include "loader/Download.h"
#include "production/PortOpening.h"
#include "production/SingleRun.h"
#include "production/DeviceSerials.h"
#include "production/LineImage.h"
#include "records/LogFile.h"
#include "records/RecordSinks.h"
#include "serial/PortList.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "terminal/ExitCode.h"
#include "terminal/LoopCommand.h"
#include "terminal/TerminalOperator.h"

namespace veltra::terminal {
namespace {

using Clock = std::chrono::steady_clock;

// How long a run's end waits for the records still to be sent.
constexpr std::chrono::seconds kSendingPatience{10};

// udev may make several links of one kind to a node ("-usb-" and "-usbv2-"
// under by-path); its link names carry no blanks.
std::string SpaceSeparated(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += (text.empty() ? "" : " ") + path;
    return text;
}

int ListPortsCommand(std::ostream& out) {
    for (const PortEntry& entry : ListPorts()) out << PortListLine(entry);
    out.flush();
    return kExitSuccess;
}

void RefuseUnclearAdapterNames(const LoadCommand& command) {
    if (const std::string unclear = UnclearAdapterName(command.ports); !unclear.empty()) throw UsageError(unclear);
}

int TestBlockCommand(const LoadCommand& command, TerminalOperator& op) {
    SerialPort port(op);
    if (!production::OpenDevicePort(port, op, command.Port())) return kExitPortProblem;
    ByteString wrs;
    const TestBlockResult result = SendTestBlock(port, op, wrs);
    port.ClosePort();
    op.Conclude(OneLine(op.ReplyBox()));
    if (port.Lost()) return kExitPortProblem;
    return result.Accepted() ? kExitSuccess : kExitFailed;
}

// One device, as the window's RUN or hidden "Start" with the file of the
// command line as the one chosen and --eeprom as the EEPROM box.
int SingleCommand(const LoadCommand& command, TerminalOperator& op, const records::RecordSinks& sinks,
                  database::SharedRecord* shared) {
    const production::LineOptions& options = command.line;
    if (options.operation == production::Operation::RestoreEeprom) {
        return ExitCodeOf(production::RunRestore(options, command.Port(), op, sinks).verdict);
    }
    const auto start = Clock::now();
    std::string shown;
    const FirmwareChoice choice = ChooseCommandFile(command, op, shown);
    std::optional<FirmwareImage> image;
    std::optional<production::SerialPlace> place;
    if (choice.Chosen() && options.GivesSerials()) {
        // The number's place is checked in the image before the port is opened.
        image = production::ReadLineImage(op, choice.path, options, shown);
        if (image) place = SerialPlaceIn(*image, options, op, shown);
    }
    if (!choice.Chosen() || (options.GivesSerials() && !place)) {
        // The box that said why is the record's result.
        return ExitCodeOf(production::EndedBeforeTheLine(options, command.Port(), op, sinks, shown,
                                                         production::Verdict::FileProblem, start)
                              .verdict);
    }
    if (!options.ThroughRom()) op.EchoStatusLines(true);
    if (options.GivesSerials()) {
        production::DeviceSerials serials(shared, options, *place, op);
        return ExitCodeOf(production::RunSingleImage(options, command.Port(), *image, op, sinks, serials).verdict);
    }
    return ExitCodeOf(production::RunSingle(options, command.Port(), choice, op, sinks).verdict);
}

// The file of --log, opened before anything else is done: a log that cannot
// be written must stop the run before a device is touched.
bool OpenLog(const LoadCommand& command, records::LogFile& file, TerminalOperator& op) {
    std::string reason;
    if (file.Open(command.line.log, reason)) return true;
    op.Complain("Cannot open the log file " + command.line.log + ": " + reason);
    return false;
}

database::SharedRecordSettings SharedRecordOf(const production::LineOptions& options) {
    return {options.db,         options.station,     options.outbox,
            options.serialPool, options.serialLease, production::OperationName(options.operation)};
}

// The shared record of --db, opened before anything else is done too: a
// database that refuses, or an outbox that cannot be written, must stop the
// run before a device is touched. A database that cannot be reached does not:
// the records wait in the outbox.
int OpenSharedRecord(const LoadCommand& command, database::SharedRecord& shared, RecordsStatus& status,
                     TerminalOperator& op) {
    std::string problem;
    std::optional<std::int64_t> poolLast;
    switch (shared.Open(problem, poolLast)) {
        case database::Opening::Ready: break;
        case database::Opening::OutboxProblem: op.Complain(problem); return kExitFileProblem;
        case database::Opening::Refused: op.Complain(problem); return kExitDatabaseRefused;
    }
    const production::LineOptions& options = command.line;
    if (poolLast && !Fits(options.serialFormat, *poolLast)) {
        throw UsageError("the pool " + options.serialPool + " goes up to " + std::to_string(*poolLast) +
                         ", which --serial-format does not hold");
    }
    shared.StartSending([&status](const database::SendingState& state) { status.Update(state); });
    status.Update(shared.State());
    op.WatchRecords(&status);
    return kExitSuccess;
}

// The records the database has not yet taken stay in the outbox and go with
// the next run; the run's exit code stands.
void FinishSharedRecord(database::SharedRecord& shared, TerminalOperator& op) {
    const std::int64_t waiting = shared.Finish(kSendingPatience);
    if (waiting == 0) return;
    op.Complain(std::to_string(waiting) + (waiting == 1 ? " record waits" : " records wait") + " in the outbox " +
                shared.Outbox().Dir() + " (" + database::SendingLine(shared.State()) +
                "): they go with the next run, or with veltra-records ship");
}

int LoadFile(const LoadCommand& command, TerminalOperator& op, std::ostream& out, std::ostream& err, int columns) {
    records::LogFile file;
    if (!command.line.log.empty() && !OpenLog(command, file, op)) return kExitFileProblem;
    records::RecordSinks sinks;
    if (!command.line.log.empty()) sinks = {&file, command.line.log, nullptr};
    // The status outlives the sender that tells it.
    RecordsStatus status;
    std::optional<database::SharedRecord> shared;
    if (command.line.SharedRecord()) {
        shared.emplace(SharedRecordOf(command.line));
        if (const int code = OpenSharedRecord(command, *shared, status, op); code != kExitSuccess) return code;
        sinks.outbox = &shared->Outbox();
    }
    database::SharedRecord* const record = shared ? &*shared : nullptr;
    const int code = command.loop ? RunLoopCommand(command, op, sinks, record, status, out, err, columns)
                                  : SingleCommand(command, op, sinks, record);
    if (shared) FinishSharedRecord(*shared, op);
    return code;
}

}  // namespace

std::optional<production::SerialPlace> SerialPlaceIn(const FirmwareImage& image, const production::LineOptions& options,
                                                     TerminalOperator& op, std::string& shown) {
    std::string problem;
    std::optional<production::SerialPlace> place = production::PlaceOfSerial(options, image, problem);
    if (!place) {
        op.Complain(problem);
        shown = problem;
    }
    return place;
}

FirmwareChoice ChooseCommandFile(const LoadCommand& command, TerminalOperator& op, std::string& shown) {
    FirmwareChoice choice;
    op.SetFileAnswer(command.line.file);
    ChooseFirmwareFile(op, choice, shown);
    return choice;
}

std::string PortListLine(const PortEntry& entry) {
    return entry.name + '\t' + entry.device + '\t' + entry.description + '\t' + entry.usbSerial + '\t' +
           entry.usbPath + '\t' + SpaceSeparated(entry.byId) + '\t' + SpaceSeparated(entry.byPath) + '\t' +
           (entry.sharedSerial ? kSharedSerialMark : "") + '\n';
}

int RunLoadCommand(const LoadCommand& command, std::ostream& out, std::ostream& err, int columns) {
    TerminalOperator op(out, err, columns > 0, command.verbosity);
    switch (command.action) {
        case Action::Help:
            out << kLoadUsage;
            out.flush();
            return kExitSuccess;
        case Action::Version:
            out << kLoadVersion << '\n';
            out.flush();
            return kExitSuccess;
        case Action::List: return ListPortsCommand(out);
        case Action::TestBlock:
            RefuseUnclearAdapterNames(command);
            return TestBlockCommand(command, op);
        case Action::Download:
            RefuseUnclearAdapterNames(command);
            return LoadFile(command, op, out, err, columns);
    }
    return kExitUsage;
}

}  // namespace veltra::terminal
