#pragma once
// A port's line of devices from its open to its end: the port opened, one
// device after another, the port awaited when it has gone, every device's
// record written as soon as its run has ended.
#include <chrono>
#include <stop_token>
#include <string>

#include "firmware/FirmwareImage.h"
#include "database/SharedRecord.h"
#include "production/DeviceEnd.h"
#include "production/DeviceSerials.h"
#include "production/LineOperator.h"
#include "production/LineOptions.h"
#include "records/PortLog.h"
#include "records/RecordSinks.h"

namespace veltra::production {

// What the ports of a line share: the options, the image (read and checked
// once, sent to every device), its facts for the records, and where the
// records go. All must outlive the lines.
struct LineJob {
    const LineOptions& options;
    const FirmwareImage& image;
    records::ImageFacts facts;
    records::RecordSinks records;
    // The shared record whose pool gives serial numbers, and where a number
    // goes in what each device receives; null: no numbers.
    database::SharedRecord* shared = nullptr;
    SerialPlace serialPlace = {};
};

// What the line of devices on one port came to.
struct PortLineResult {
    LineTally tally;
    bool opened = false;
};

// "2 devices: 2 succeeded, 0 failed", or "the port could not be opened".
std::string PortSummary(const PortLineResult& result);

// Runs the line on the port the operator named `portName` until `stop` is
// requested (at once while waiting, after the device being flashed), the
// port has gone and not come back within the options' reconnect, or the line
// cannot go on. Returns what it came to; the operator is told as it goes and
// shown the summary in place of the line's work at its end.
// `goesOn`: the counts of the port's line before, when it is started again:
// its devices' numbers go on from them, and a device still on the line from
// then is waited for to be taken off, never flashed again by itself.
PortLineResult RunPortLine(const LineJob& job, const std::string& portName, LineOperator& op, std::stop_token stop,
                           const LineTally* goesOn = nullptr);

// What every record of a port's runs repeats, from the line's options.
records::RunOrigin OriginOf(const LineOptions& options);

// Appends the record of `end` to `log`; false when it could not be written,
// which is told.
bool Record(records::PortLog& log, LineOperator& op, const DeviceEnd& end);

// The verdict that stands once the record was written or not: no device may
// pass for a success that has no record.
Verdict AfterRecord(Verdict verdict, bool recorded);

}  // namespace veltra::production
