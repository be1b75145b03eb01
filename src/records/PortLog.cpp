/*
 * Builds the device records of one port and hands each one to the record file, the outbox, or
 * both. The constructor fixes the fields that every line repeats. During a run, ImageHook or
 * KeepImage supply the image's facts, and SetChip and SetSerial supply the chip and serial of the
 * next line. Write copies all of this into one record, clears the state that belongs to a single
 * line, and then appends the record to each sink. AdapterOf looks up the port list's description
 * of a port or an adapter.
 */
#include "records/PortLog.h"

#include <cmath>
#include <utility>
#include <vector>

#include "firmware/Sha256.h"
#include "records/Outbox.h"

namespace veltra::records {

std::string AdapterOf(const std::string& port, const DeviceTree& tree) {
    if (IsAdapterName(port)) {
        const std::vector<PortEntry> adapter = PortsOfAdapter(port, tree);
        // An adapter name yields a description only when it has exactly one port; with none or
        // several, the result is empty.
        return adapter.size() == 1 ? adapter.front().description : std::string{};
    }
    for (const PortEntry& entry : ListPorts(tree)) {
        if (entry.name == port || entry.device == port) return entry.description;
    }
    return {};
}

ImageFacts FactsOf(const FirmwareImage& image) {
    return {static_cast<std::int64_t>(image.Size()), Sha256Hex(image.bytes)};
}

PortLog::PortLog(const RecordSinks& sinks, const std::string& port, const RunOrigin& origin) : sinks_(sinks) {
    common_.port = port;
    if (sinks_.Any()) common_.adapter = AdapterOf(port);
    common_.operation = origin.operation;
    common_.file = origin.file;
    // It is set to an empty string rather than left unset, so that every line carries the field;
    // Write copies the chip ID only into records where it is set.
    if (origin.chipIdAsked) common_.chipId = "";
}

void PortLog::SetChip(std::string chipIdHex, std::string reason) {
    chipId_ = std::move(chipIdHex);
    reason_ = std::move(reason);
}

void PortLog::SetSerial(std::optional<SerialUse> serial, std::string deviceSha256) {
    serial_ = std::move(serial);
    deviceSha256_ = std::move(deviceSha256);
}

ImageRead PortLog::ImageHook() {
    if (!sinks_.Any()) return {};
    // The hook keeps a pointer to this PortLog, so it must not be called after the PortLog is
    // gone.
    return [this](const FirmwareImage& image) { image_ = FactsOf(image); };
}

void PortLog::KeepImage(const ImageFacts& facts) {
    image_ = facts;
    keepImage_ = true;
}

bool PortLog::Write(int device, const std::string& result, std::int64_t bytes, std::chrono::duration<double> elapsed,
                    int exit, std::string& problem) {
    if (!sinks_.Any()) return true;
    DeviceRecord record = common_;
    record.time = std::chrono::system_clock::now();
    record.device = device;
    record.size = image_.size;
    record.sha256 = image_.sha256;
    // Boxes such as " File corrupt " carry spaces of their own around the text.
    const std::size_t first = result.find_first_not_of(' ');
    // Spaces are trimmed at both ends, so " File corrupt " becomes "File corrupt". An empty or
    // all-space result leaves the result as it was copied from common_.
    if (first != std::string::npos) record.result = result.substr(first, result.find_last_not_of(' ') + 1 - first);
    record.bytes = bytes;
    // Milliseconds are plenty, and keep the number short in the file.
    record.seconds = std::round(elapsed.count() * 1000.0) / 1000.0;
    record.exit = exit;
    if (record.chipId) record.chipId = chipId_;
    record.reason = reason_;
    record.serial = std::move(serial_);
    record.deviceSha256 = std::move(deviceSha256_);
    // The per-line state is cleared before the sinks are tried, so the next line starts fresh even
    // when this write fails.
    if (!keepImage_) image_ = {};
    chipId_.clear();
    reason_.clear();
    serial_.reset();
    deviceSha256_.clear();
    // Each sink is tried whatever the other did: a record that reaches one of
    // them is not lost.
    std::string reason;
    bool written = true;
    if (sinks_.file != nullptr && !sinks_.file->Append(JsonLine(record), reason)) {
        problem = "Cannot write the log file " + sinks_.filePath + ": " + reason;
        written = false;
    }
    std::int64_t seq = 0;
    if (sinks_.outbox != nullptr && !sinks_.outbox->Append(record, seq, reason)) {
        // Only the first failure is reported: an outbox failure replaces problem only when the
        // file write succeeded.
        if (written) problem = "Cannot write the outbox " + sinks_.outbox->Dir() + ": " + reason;
        written = false;
    }
    return written;
}

}  // namespace veltra::records
