#include "terminal/Commands.h"

#include <chrono>
#include <string>
#include <vector>

#include "firmware/FileChoice.h"
#include "loader/Download.h"
#include "production/PortOpening.h"
#include "production/SingleRun.h"
#include "records/LogFile.h"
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
int SingleCommand(const LoadCommand& command, TerminalOperator& op, records::LogFile* logFile) {
    const production::LineOptions& options = command.line;
    if (options.operation == production::Operation::RestoreEeprom) {
        return ExitCodeOf(production::RunRestore(options, command.Port(), op, logFile).verdict);
    }
    const auto start = Clock::now();
    std::string shown;
    const FirmwareChoice choice = ChooseCommandFile(command, op, shown);
    if (!choice.Chosen()) {
        // The box that said why is the record's result.
        return ExitCodeOf(production::EndedBeforeTheLine(options, command.Port(), op, logFile, shown,
                                                         production::Verdict::FileProblem, start)
                              .verdict);
    }
    if (!options.ThroughRom()) op.EchoStatusLines(true);
    return ExitCodeOf(production::RunSingle(options, command.Port(), choice, op, logFile).verdict);
}

// The file of --log, opened before anything else is done: a log that cannot
// be written must stop the run before a device is touched.
bool OpenLog(const LoadCommand& command, records::LogFile& file, TerminalOperator& op) {
    std::string reason;
    if (file.Open(command.line.log, reason)) return true;
    op.Complain("Cannot open the log file " + command.line.log + ": " + reason);
    return false;
}

int LoadFile(const LoadCommand& command, TerminalOperator& op, std::ostream& out, std::ostream& err, int columns) {
    records::LogFile file;
    if (!command.line.log.empty() && !OpenLog(command, file, op)) return kExitFileProblem;
    records::LogFile* const logFile = command.line.log.empty() ? nullptr : &file;
    if (command.loop) return RunLoopCommand(command, op, logFile, out, err, columns);
    return SingleCommand(command, op, logFile);
}

}  // namespace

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
