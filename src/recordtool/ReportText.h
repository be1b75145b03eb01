#pragma once
// The report as plain text: aligned tables for a terminal or a mail.
#include <chrono>
#include <optional>
#include <string>

#include "database/Report.h"

namespace veltra::recordtool {

// A table of the devices per day, station and firmware, then one of the
// pools; a line saying so instead of a table without rows. `since`: the day
// the report starts, for that line.
std::string ReportText(const database::Report& report, std::optional<std::chrono::sys_days> since);

// "2026-12-11".
std::string DayText(std::chrono::sys_days day);

}  // namespace veltra::recordtool
