/*
 * Writes a backup of the data EEPROM before an erase and tells the operator where it went. The
 * backup is named from the chip ID, port and current time. A failed write becomes a complaint and
 * a false result, so the caller erases nothing. Only after that does AllZero flag an area of zero
 * bytes.
 */
#include "production/EepromKeeper.h"

#include <algorithm>
#include <chrono>

#include "records/EepromBackup.h"

namespace veltra::production {
namespace {

// True for an empty area too, since all_of over no bytes holds.
bool AllZero(const ByteString& area) {
    return std::all_of(area.begin(), area.end(), [](char c) { return c == '\0'; });
}

}  // namespace

bool KeepEeprom(const LineOptions& options, LineOperator& op, const std::string& port, const std::string& chipIdHex,
                const ByteString& area) {
    const std::string name = records::BackupName(chipIdHex, port, std::chrono::system_clock::now());
    std::string path;
    std::string problem;
    if (!records::WriteBackup(options.backupDir, name, area, path, problem)) {
        std::string line = "Cannot keep the EEPROM's backup ";
        line += name;
        line += " in ";
        line += options.backupDir.empty() ? "the working folder" : options.backupDir;
        line += ": ";
        line += problem;
        line += "; nothing was erased";
        op.Complain(line);
        return false;
    }
    op.Say("EEPROM kept in " + path);
    // Checked only once the backup is on disk, so an all-zero area is still kept; the warning just
    // points the operator to an earlier backup.
    if (AllZero(area)) {
        std::string warning = "The EEPROM holds 0x00 only: an earlier run may have erased it already. An earlier "
                              "backup can be written back";
        if (!options.restoreWith.empty()) warning += " with " + options.restoreWith;
        op.Complain(warning);
    }
    return true;
}

}  // namespace veltra::production
