/*
 * Renders a database::Report as plain text in two sections, production and then pools, with a
 * blank line between them. Each section is a Table, or a single line when it has no rows. Table
 * pads each cell to its column's widest cell, counting UTF-8 characters. DayText and Percent
 * format the day and yield cells.
 */
#include "recordtool/ReportText.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace veltra::recordtool {
namespace {

// Columns as wide as their widest cell: text to the left, numbers to the
// right, two spaces between.
class Table {
public:
    // The size of `numeric` sets the number of columns. The header is stored as the first row, so
    // it counts toward the widths like any other row.
    Table(std::vector<std::string> header, std::vector<bool> numeric) : numeric_(std::move(numeric)) {
        rows_.push_back(std::move(header));
    }

    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

    std::string Text() const {
        std::vector<std::size_t> widths(numeric_.size(), 0);
        for (const auto& row : rows_) {
            // Widths cover every row, header included. For example, "devices" (7) beats "12" (2),
            // so the column is 7 wide.
            for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
        }
        std::string text;
        for (const auto& row : rows_) {
            std::string line;
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c > 0) line += "  ";
                // A cell "12" in a 7-wide column gets 5 spaces: before it in a numeric column,
                // after it in a text column.
                const std::string pad(widths[c] - Width(row[c]), ' ');
                line += numeric_[c] ? pad + row[c] : row[c] + pad;
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + '\n';
        }
        return text;
    }

private:
    // The characters of UTF-8 text, which a terminal shows a column each.
    static std::size_t Width(const std::string& text) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "é" is two bytes but
        // counts as one column.
        return static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }

    std::vector<bool> numeric_;
    std::vector<std::vector<std::string>> rows_;
};

std::string Percent(double share) {
    char text[48];
    // A share of 0.987 becomes "98.7%".
    std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
    return text;
}

}  // namespace

std::string DayText(std::chrono::sys_days day) {
    const std::chrono::year_month_day date{day};
    char text[48];
    // For example, the sys_days epoch, day 0, prints as "1970-01-01".
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::string ReportText(const database::Report& report, std::optional<std::chrono::sys_days> since) {
    std::string text;
    if (report.production.empty()) {
        // With `since`, the empty message names the starting day, such as "No devices recorded
        // since 2026-12-11."
        text += since ? "No devices recorded since " + DayText(*since) + ".\n" : "No devices recorded.\n";
    } else {
        Table devices({"day", "station", "firmware", "devices", "succeeded", "failed", "yield"},
                      {false, false, false, true, true, true, true});
        for (const database::ProductionRow& row : report.production) {
            // An empty firmware name shows as "-", so the row keeps a visible cell in that column.
            devices.Add({DayText(row.day), row.station, row.firmware.empty() ? "-" : row.firmware,
                         std::to_string(row.devices), std::to_string(row.succeeded), std::to_string(row.failed),
                         Percent(row.yield)});
        }
        text += devices.Text();
    }
    // The blank line is always added, so the pools section is separated whether or not the devices
    // section had rows.
    text += '\n';
    if (report.pools.empty()) {
        text += "No serial pools.\n";
    } else {
        Table pools({"pool", "first", "last", "used", "void", "leased", "free"},
                    {false, true, true, true, true, true, true});
        for (const database::PoolRow& pool : report.pools) {
            pools.Add({pool.name, std::to_string(pool.first), std::to_string(pool.last), std::to_string(pool.used),
                       std::to_string(pool.voided), std::to_string(pool.leasedUnused), std::to_string(pool.free)});
        }
        text += pools.Text();
    }
    return text;
}

}  // namespace veltra::recordtool
