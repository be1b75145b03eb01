/*
 * Carries out a parsed command line. RunLoadCommand makes a TerminalOperator on the given streams
 * and picks the action: print the usage or version, list the ports one tab-separated line each,
 * send the test block through one opened port, or load a file. A load first opens the record file
 * and the shared record, then runs one device (SingleCommand) or the --loop station, then finishes
 * the records. The command line's file reaches the engine as the operator's answer to its
 * open-file question, so the window's checks apply. Each path returns an exit code, and a command
 * line only the system can fault throws UsageError.
 */
#include "terminal/Commands.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "database/SharedRecord.h"
#include "firmware/FileChoice.h"
#include "loader/Download.h"
#include "production/PortOpening.h"
#include "production/SingleRun.h"
#include "production/DeviceSerials.h"
#include "production/LineImage.h"
#include "production/LineRecords.h"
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

// udev may make several links of one kind to a node ("-usb-" and "-usbv2-"
// under by-path); its link names carry no blanks.
std::string SpaceSeparated(const std::vector<std::string>& paths) {
    std::string text;
    // The blank goes only between paths: {"a", "b"} gives "a b", and an empty list gives an empty
    // column.
    for (const std::string& path : paths) text += (text.empty() ? "" : " ") + path;
    return text;
}

int ListPortsCommand(std::ostream& out) {
    for (const PortEntry& entry : ListPorts()) out << PortListLine(entry);
    out.flush();
    return kExitSuccess;
}

void RefuseUnclearAdapterNames(const LoadCommand& command) {
    // UnclearAdapterName gives empty text when each name in the command's ports is clear; any
    // other text becomes the UsageError.
    if (const std::string unclear = UnclearAdapterName(command.ports); !unclear.empty()) throw UsageError(unclear);
}

int TestBlockCommand(const LoadCommand& command, TerminalOperator& op) {
    SerialPort port(op);
    // A port that cannot be opened ends the command before any block is sent.
    if (!production::OpenDevicePort(port, op, command.Port())) return kExitPortProblem;
    ByteString wrs;
    const TestBlockResult result = SendTestBlock(port, op, wrs);
    // The port is closed before the verdict, and a port found lost then outranks whatever answer
    // the block got.
    port.ClosePort();
    // The device's reply is concluded on one line whether the block was accepted or refused.
    op.Conclude(OneLine(op.ReplyBox()));
    if (port.Lost()) return kExitPortProblem;
    return result.Accepted() ? kExitSuccess : kExitFailed;
}

// One device, as the window's RUN or hidden "Start" with the file of the
// command line as the one chosen and --eeprom as the EEPROM box.
int SingleCommand(const LoadCommand& command, TerminalOperator& op, const records::RecordSinks& sinks,
                  database::SharedRecord* shared) {
    const production::LineOptions& options = command.line;
    // A restore needs no file, so it runs before any file is chosen.
    if (options.operation == production::Operation::RestoreEeprom) {
        return ExitCodeOf(production::RunRestore(options, command.Port(), op, sinks).verdict);
    }
    // Taken before the file is chosen, so a record of a run that ends early covers the choosing
    // too.
    const auto start = Clock::now();
    std::string shown;
    const FirmwareChoice choice = ChooseCommandFile(command, op, shown);
    std::optional<FirmwareImage> image;
    std::optional<production::SerialPlace> place;
    // Only a run that gives serial numbers reads the image here; otherwise RunSingle works from
    // the choice alone.
    if (choice.Chosen() && options.GivesSerials()) {
        // The number's place is checked in the image before the port is opened.
        image = production::ReadLineImage(op, choice.path, options, shown);
        if (image) place = SerialPlaceIn(*image, options, op, shown);
    }
    // Also taken when the image could not be read, since place then stays empty.
    if (!choice.Chosen() || (options.GivesSerials() && !place)) {
        // The box that said why is the record's result.
        return ExitCodeOf(production::EndedBeforeTheLine(options, command.Port(), op, sinks, shown,
                                                         production::Verdict::FileProblem, start)
                              .verdict);
    }
    if (!options.ThroughRom()) op.EchoStatusLines(true);
    if (options.GivesSerials()) {
        // DeviceSerials draws numbers through the shared record, which may be null, and writes
        // them at the place found above.
        production::DeviceSerials serials(shared, options, *place, op);
        return ExitCodeOf(production::RunSingleImage(options, command.Port(), *image, op, sinks, serials).verdict);
    }
    return ExitCodeOf(production::RunSingle(options, command.Port(), choice, op, sinks).verdict);
}

// Opens the record file and the shared record before anything else is
// done; the exit code of what stops the run, kExitSuccess when nothing does.
int OpenRecords(production::LineRecords& records, RecordsStatus& status, TerminalOperator& op) {
    std::string problem;
    // Each opening outcome maps to its own exit code, except a pool too wide, which is a fault of
    // the command line and is thrown as a usage error.
    switch (records.Open(problem)) {
        case production::RecordsOpening::Ready: break;
        case production::RecordsOpening::LogProblem:
        case production::RecordsOpening::OutboxProblem: op.Complain(problem); return kExitFileProblem;
        case production::RecordsOpening::Refused: op.Complain(problem); return kExitDatabaseRefused;
        case production::RecordsOpening::PoolTooWide: throw UsageError(problem);
    }
    if (database::SharedRecord* const shared = records.Shared()) {
        // The sender's thread reports each new state to status, and the Update below shows the
        // current state before the first report comes.
        records.StartSending([&status](const database::SendingState& state) { status.Update(state); });
        status.Update(shared->State());
        op.WatchRecords(&status);
    }
    return kExitSuccess;
}

int LoadFile(const LoadCommand& command, TerminalOperator& op, std::ostream& out, std::ostream& err, int columns) {
    // The status outlives the sender that tells it.
    RecordsStatus status;
    production::LineRecords records(command.line);
    if (const int code = OpenRecords(records, status, op); code != kExitSuccess) return code;
    const int code = command.loop ? RunLoopCommand(command, op, records.Sinks(), records.Shared(), status, out, err, columns)
                                  : SingleCommand(command, op, records.Sinks(), records.Shared());
    // Whatever Finish reports as left is complained of, but the run's exit code stands.
    if (const std::string left = records.Finish(); !left.empty()) op.Complain(left);
    return code;
}

}  // namespace

std::optional<production::SerialPlace> SerialPlaceIn(const FirmwareImage& image, const production::LineOptions& options,
                                                     TerminalOperator& op, std::string& shown) {
    std::string problem;
    // The problem is both complained of and kept in shown, from where the caller passes it on to
    // the record of the run.
    std::optional<production::SerialPlace> place = production::PlaceOfSerial(options, image, problem);
    if (!place) {
        op.Complain(problem);
        shown = problem;
    }
    return place;
}

FirmwareChoice ChooseCommandFile(const LoadCommand& command, TerminalOperator& op, std::string& shown) {
    FirmwareChoice choice;
    // The command line's file becomes the answer AskOpenFileName gives, so ChooseFirmwareFile
    // takes the same path as with the dialog.
    op.SetFileAnswer(command.line.file);
    ChooseFirmwareFile(op, choice, shown);
    return choice;
}

std::string PortListLine(const PortEntry& entry) {
    // Every line has eight columns and seven tabs, empty columns included, so a reader can split
    // by position; the last column is the mark or nothing.
    return entry.name + '\t' + entry.device + '\t' + entry.description + '\t' + entry.usbSerial + '\t' +
           entry.usbPath + '\t' + SpaceSeparated(entry.byId) + '\t' + SpaceSeparated(entry.byPath) + '\t' +
           (entry.sharedSerial ? kSharedSerialMark : "") + '\n';
}

int RunLoadCommand(const LoadCommand& command, std::ostream& out, std::ostream& err, int columns) {
    // Progress is redrawn in place only when the output is a terminal, that is, when columns is
    // above zero.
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
    // Reached only for an action value outside the cases above.
    return kExitUsage;
}

}  // namespace veltra::terminal
