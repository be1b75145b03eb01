/*
 * Runs --loop. RunLoopCommand refuses a port named twice, chooses and reads the file once for
 * every port, and finds where serial numbers go; when any of that fails, each port still gets a
 * record of the failed run. One port runs the station with the command's own operator. Several
 * ports share a StationScreen, with one TerminalOperator per slot and, when records go to an
 * outbox, a live line for their sending. RunToTheEnd starts the station and lets the first
 * interrupt ask every line to stop.
 */
#include "terminal/LoopCommand.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "production/LineImage.h"
#include "production/SingleRun.h"
#include "production/Station.h"
#include "serial/PortNames.h"
#include "terminal/Commands.h"
#include "terminal/ExitCode.h"
#include "terminal/Interrupt.h"
#include "terminal/StationScreen.h"

namespace veltra::terminal {
namespace {

// Runs the station until its lines end, Ctrl-C asking all of them to stop.
void RunToTheEnd(production::Station& station) {
    // Readied before Start, while no thread of the run exists yet.
    CatchInterrupts();
    station.Start();
    // Built after Start, so RequestStopAll meets a started station; the watch ends and joins its
    // thread after Wait returns.
    const InterruptWatch watch([&station] { station.RequestStopAll(); });
    station.Wait();
}

int RunOnePort(const production::LineJob& job, const LoadCommand& command, TerminalOperator& op) {
    production::Station station(job, command.ports, {&op});
    RunToTheEnd(station);
    const production::PortLineResult result = station.Result(0);
    // A port that never opened gets no tally line, and the exit code is still that of its first
    // failure.
    if (result.opened) op.Conclude(production::TallyLine(result.tally));
    return ExitCodeOf(result.tally.firstFailure);
}

int RunSeveralPorts(const production::LineJob& job, const LoadCommand& command, TerminalOperator& op,
                    RecordsStatus& status, std::ostream& out, std::ostream& err, int columns) {
    const std::size_t count = command.ports.size();
    // The sending of the records has a live line of its own below the ports'.
    std::vector<std::string> rows = command.ports;
    // This extra row sits at index count, the slot that AttachScreen gives the status below.
    if (job.records.outbox != nullptr) rows.push_back("records");
    StationScreen screen(out, err, rows, columns);
    struct Attached {
        RecordsStatus& status;
        // Detaches on any way out, an exception included, so the status does not keep a screen
        // that is already gone.
        ~Attached() { status.AttachScreen(nullptr, 0); }
    } attached{status};
    if (job.records.outbox != nullptr) status.AttachScreen(&screen, count);
    std::vector<std::unique_ptr<TerminalOperator>> ops;
    std::vector<production::LineOperator*> lineOps;
    for (std::size_t slot = 0; slot < count; ++slot) {
        ops.push_back(std::make_unique<TerminalOperator>(screen, slot, command.verbosity));
        // The bar's length, as "Open File" set it for the file chosen.
        ops.back()->SetProgressMaximum(op.ProgressMaximum());
        lineOps.push_back(ops.back().get());
    }
    production::Station station(job, command.ports, lineOps);
    RunToTheEnd(station);
    // Detached before Close, so the sender's thread stops drawing before the screen closes; the
    // guard above does the same on other exits.
    status.AttachScreen(nullptr, 0);
    screen.Close();
    for (std::size_t slot = 0; slot < count; ++slot) {
        // Each port's summary comes first, then the total over all ports through the command's
        // operator.
        ops[slot]->Conclude(production::PortSummary(station.Result(slot)));
    }
    op.Conclude("All " + std::to_string(count) + " ports, " + production::TallyLine(station.Total()));
    return ExitCodeOf(station.FirstFailure());
}

}  // namespace

int RunLoopCommand(const LoadCommand& command, TerminalOperator& op, const records::RecordSinks& sinks,
                   database::SharedRecord* shared, RecordsStatus& status, std::ostream& out, std::ostream& err,
                   int columns) {
    if (const std::string same = SamePortTwice(command.ports); !same.empty()) throw UsageError(same);
    const production::LineOptions& options = command.line;
    const auto start = std::chrono::steady_clock::now();
    // The box that says why the file cannot be sent; each port's log has it
    // as its line for the run.
    std::string shown;
    const FirmwareChoice choice = ChooseCommandFile(command, op, shown);
    std::optional<FirmwareImage> image;
    // The image is read once and shared by every port's line.
    if (choice.Chosen()) image = production::ReadLineImage(op, choice.path, options, shown);
    std::optional<production::SerialPlace> place;
    if (image && options.GivesSerials()) place = SerialPlaceIn(*image, options, op, shown);
    if (!image || (options.GivesSerials() && !place)) {
        for (const std::string& name : command.ports) {
            // Each port gets its record of the failed run, with shown as its line.
            production::EndedBeforeTheLine(options, name, op, sinks, shown, production::Verdict::FileProblem, start);
        }
        return kExitFileProblem;
    }
    // Image facts are worked out only when some sink takes records, the shared record goes to the
    // job only when serials are given, and a default SerialPlace fills the place when they are
    // not.
    const production::LineJob job{options, *image, sinks.Any() ? records::FactsOf(*image) : records::ImageFacts{},
                                  sinks, options.GivesSerials() ? shared : nullptr, place.value_or(production::SerialPlace{})};
    // A single port runs without a station screen.
    if (command.ports.size() == 1) return RunOnePort(job, command, op);
    return RunSeveralPorts(job, command, op, status, out, err, columns);
}

}  // namespace veltra::terminal
