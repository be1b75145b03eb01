#pragma once
// The keeper of a ROM run that keeps the data EEPROM through the erase: the
// area goes into a backup file, on the disk before anything is erased.
#include <string>

#include "production/LineOperator.h"
#include "production/LineOptions.h"
#include "serial/ByteString.h"

namespace veltra::production {

// Writes the backup of `area` into options.backupDir, named by the chip's ID
// (`chipIdHex`, empty when the run has none) or else by `port`, and says its
// path; warns when the area holds 0x00 only, as an earlier run's erase left
// it (the backup is written all the same). False when the backup could not
// be written, with why: then nothing may be erased.
bool KeepEeprom(const LineOptions& options, LineOperator& op, const std::string& port, const std::string& chipIdHex,
                const ByteString& area);

}  // namespace veltra::production
