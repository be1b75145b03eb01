#pragma once
// One device on one port, as RUN and the hidden Start do it, with its
// record: the port opened, the run, the port closed.
#include <chrono>
#include <string>

#include "firmware/FirmwareChoice.h"
#include "firmware/FirmwareImage.h"
#include "production/DeviceEnd.h"
#include "production/DeviceSerials.h"
#include "production/LineOperator.h"
#include "production/LineOptions.h"
#include "records/RecordSinks.h"

namespace veltra::production {

// Runs options.operation (Download or Rom) with the file the operator chose
// on the port named `portName`; `records`: where its record goes. The
// record's verdict stands in the end's: a success whose record cannot be
// written is a file problem. With a chip ID asked for, the ROM run says it
// as soon as it is read, before anything is erased.
DeviceEnd RunSingle(const LineOptions& options, const std::string& portName, const FirmwareChoice& choice,
                    LineOperator& op, const records::RecordSinks& records);

// The same with the image read already (and found to hold the serial
// number's place), for a run that gives the device a serial number from
// `serials`: the number is held before the port is opened.
DeviceEnd RunSingleImage(const LineOptions& options, const std::string& portName, const FirmwareImage& image,
                         LineOperator& op, const records::RecordSinks& records, DeviceSerials& serials);

// Writes the backup options.file back into the data EEPROM through the ROM
// bootloader on `portName`. A backup of another length is refused before the
// port is opened.
DeviceEnd RunRestore(const LineOptions& options, const std::string& portName, LineOperator& op,
                     const records::RecordSinks& records);

// The record of a run on `portName` that ended before it reached the line,
// on a file problem found by the front end (no file chosen): `closing` is the
// box that said why; counted from `start`.
DeviceEnd EndedBeforeTheLine(const LineOptions& options, const std::string& portName, LineOperator& op,
                             const records::RecordSinks& records, const std::string& closing, Verdict verdict,
                             std::chrono::steady_clock::time_point start);

}  // namespace veltra::production
