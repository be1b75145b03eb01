#pragma once
// The record file as one port's runs write it: one line for each device a run
// has flashed or tried to flash, appended as soon as that device's run has
// ended.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "firmware/FirmwareImage.h"
#include "records/DeviceRecord.h"
#include "records/LogFile.h"
#include "records/RecordSinks.h"
#include "serial/PortList.h"

namespace veltra::records {

// The description the port list gives for `port`, found by its name
// ("ttyUSB0", "COM12:"), its device ("/dev/ttyUSB0") or its adapter
// ("usb:A1B2C3D4", "usb-path:1-1.2"); empty when the list has none.
std::string AdapterOf(const std::string& port, const DeviceTree& tree = {});

// The size and hash of the image a run read, told by the run's image hook.
struct ImageFacts {
    std::int64_t size = 0;
    std::string sha256;
};
ImageFacts FactsOf(const FirmwareImage& image);

// What every line of a port's records repeats, apart from the port.
struct RunOrigin {
    std::string operation;     // "download", "rom" or "restore-eeprom"
    std::string file;          // as the operator named it
    bool chipIdAsked = false;  // every line has a chip_id, empty until set
};

// The records of the runs on one port: the fields that every line repeats,
// the facts of the image the current run has read, and the file and outbox
// shared with the other ports. Writes nothing without either.
class PortLog {
public:
    // The port list is asked for the adapter only when there are records.
    PortLog(const RecordSinks& sinks, const std::string& port, const RunOrigin& origin);

    // The hook for a run's image, whose size and hash go into the next line;
    // empty without records, so that nothing is hashed for nothing.
    ImageRead ImageHook();
    // The image every following line carries: a line of devices sends one
    // image, read and hashed once.
    void KeepImage(const ImageFacts& facts);

    // The chip of the next line: its ID in lowercase hex (empty when it could
    // not be read) and why the line is as it is (empty for nothing to say).
    // Forgotten after that line, as a line of devices meets a new chip with
    // every device.
    void SetChip(std::string chipIdHex, std::string reason);
    // The serial number of the next line, and the SHA-256 of what its device
    // received when that differs from the image (its number written in);
    // forgotten after that line.
    void SetSerial(std::optional<SerialUse> serial, std::string deviceSha256);

    // Appends the line of device `device` to the file and the outbox, and
    // forgets the image's facts; the end time is now. Without either, true.
    // False when the line could not be written to one of them (it still goes
    // to the other), with what to tell the operator in `problem`.
    bool Write(int device, const std::string& result, std::int64_t bytes, std::chrono::duration<double> elapsed,
               int exit, std::string& problem);

private:
    RecordSinks sinks_;
    DeviceRecord common_;
    ImageFacts image_;
    bool keepImage_ = false;
    std::string chipId_;
    std::string reason_;
    std::optional<SerialUse> serial_;
    std::string deviceSha256_;
};

}  // namespace veltra::records
