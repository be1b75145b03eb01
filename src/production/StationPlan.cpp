/*
 * Checks a line's options and its ports before anything is opened. It gives the first problem
 * found, with the field it belongs to, or nothing when the plan may go on.
 */
#include "production/StationPlan.h"

#include "serial/PortNames.h"

namespace veltra::production {

// The checks run in a fixed order and stop at the first refusal, so a plan with neither a file nor
// a port is told only of the file.
std::optional<PlanProblem> CheckPlan(const LineOptions& options, const std::vector<std::string>& ports) {
    if (options.file.empty()) return PlanProblem{PlanField::File, "Choose the firmware file"};
    if (options.operation == Operation::RestoreEeprom) {
        return PlanProblem{PlanField::Operation, "A backup is written back to one device, not on a line"};
    }
    if (options.ThroughRom() && options.keepEeprom && options.eeprom) {
        return PlanProblem{PlanField::Operation, std::string(kKeepOrWriteEeprom)};
    }
    if (ports.empty()) return PlanProblem{PlanField::Ports, "Choose at least one port"};
    if (std::string same = SamePortTwice(ports); !same.empty()) return PlanProblem{PlanField::Ports, same};
    if (std::string unclear = UnclearAdapterName(ports); !unclear.empty()) {
        return PlanProblem{PlanField::Ports, unclear};
    }
    if (options.GivesSerials() && !options.SharedRecord()) {
        return PlanProblem{PlanField::Serial, std::string(kSerialNeedsDb)};
    }
    return std::nullopt;
}

}  // namespace veltra::production
