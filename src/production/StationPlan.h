#pragma once
// What a station's front end asks of a line before it starts: the options
// and the ports, checked with the same words as the command line's, and
// the field each problem belongs to, so that the reason is shown beside it.
#include <optional>
#include <string>
#include <vector>

#include "production/LineOptions.h"

namespace veltra::production {

enum class PlanField {
    File,       // the firmware file
    Operation,  // the operation and its options
    Ports,
    Records,    // the record file
    Database,   // the database, the station's name, the outbox
    Serial,     // the serial numbers' pool, place and format
};

struct PlanProblem {
    PlanField field = PlanField::File;
    std::string reason;
};

// The checks that need neither the file's contents nor the database: a
// file and a port chosen, no port named twice, options that go together.
std::optional<PlanProblem> CheckPlan(const LineOptions& options, const std::vector<std::string>& ports);

}  // namespace veltra::production
