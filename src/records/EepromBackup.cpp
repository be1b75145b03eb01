/*
 * Names, writes and reads the files that keep a chip's EEPROM area. BackupName builds a name from
 * the chip ID, or from a cleaned port name without one, and the time. WriteBackup writes the bytes
 * to a staged output first, then places it under the first free numbered form of that name.
 * ReadBackup reads a backup back and leaves its size to rom::BackupSizeProblem to judge.
 */
#include "records/EepromBackup.h"

#include <algorithm>
#include <cstdio>

#include "firmware/FileBytes.h"
#include "firmware/FileSystem.h"
#include "firmware/StagedOutput.h"
#include "rombootloader/FlashingRun.h"
#include "records/DeviceRecord.h"

namespace veltra::records {
namespace {

constexpr char kExtension[] = ".bin";
// Names of one chip clash only within one second; this many are plenty.
constexpr int kNameAttempts = 100;

// The characters a file name keeps on every system; each run of others
// becomes one '-'.
bool KeptInName(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Each run of other characters gives one '-', and leading ones give none: "/dev/ttyUSB0" gives
// "dev-ttyUSB0".
std::string SafeName(const std::string& text) {
    std::string name;
    for (const char c : text) {
        if (KeptInName(c)) {
            name += c;
        } else if (!name.empty() && name.back() != '-') {
            name += '-';
        }
    }
    // No hidden name, and nothing that looks like an option.
    while (!name.empty() && (name.back() == '-' || name.back() == '.')) name.pop_back();
    name.erase(0, std::min(name.find_first_not_of("-."), name.size()));
    // A name left empty, as from "///", becomes "port".
    return name.empty() ? "port" : name;
}

// "20261211T004005Z": the log's time without its separators, fit for a file name.
std::string CompactUtc(std::chrono::system_clock::time_point time) {
    std::string text = IsoUtc(time);
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    return text;
}

// "eeprom-x.bin", then "eeprom-x-2.bin", "eeprom-x-3.bin", ...
std::string Numbered(const std::string& name, int number) {
    if (number == 1) return name;
    // Only the last dot marks the extension, so the number goes before ".bin" even when the stem
    // holds dots of its own.
    const std::size_t dot = name.rfind('.');
    const std::size_t stem = dot == std::string::npos ? name.size() : dot;
    std::string numbered = name.substr(0, stem);
    numbered += '-';
    numbered += std::to_string(number);
    numbered += name.substr(stem);
    return numbered;
}

}  // namespace

std::string BackupName(const std::string& chipIdHex, const std::string& port,
                       std::chrono::system_clock::time_point time) {
    std::string name = "eeprom-";
    name += chipIdHex.empty() ? SafeName(port) : chipIdHex;
    name += '-';
    name += CompactUtc(time);
    name += kExtension;
    return name;
}

bool WriteBackup(const std::string& folder, const std::string& name, const ByteString& area, std::string& path,
                 std::string& problem) {
    std::string prefix = folder;
    // An empty folder leaves the name as a relative path, and a folder already ending in a
    // separator gets no second one.
    if (!prefix.empty() && !veltra::platform::IsPathSeparator(prefix.back())) prefix += '/';
    StagedOutput output(prefix + name);
    // The bytes are written once, before any name is tried, so a name clash costs only another
    // placement.
    if (!output.Create() || !output.Write(area.data(), area.size())) {
        problem = output.ErrorText();
        return false;
    }
    for (int number = 1; number <= kNameAttempts; ++number) {
        const std::string candidate = prefix + Numbered(name, number);
        // A taken name moves on to the next number, and any other failure of placement ends the
        // search.
        switch (output.CommitNew(candidate)) {
            case veltra::platform::Placing::Placed: path = candidate; return true;
            case veltra::platform::Placing::NameTaken: continue;
            case veltra::platform::Placing::Failed: problem = output.ErrorText(); return false;
        }
    }
    problem = "every name from ";
    problem += name;
    problem += " to ";
    problem += Numbered(name, kNameAttempts);
    problem += " is taken";
    return false;
}

bool ReadBackup(const std::string& path, ByteString& area, std::string& problem) {
    const std::size_t length = rom::kKeptEeprom.length;
    veltra::platform::FileBytes bytes;
    const veltra::platform::FileProblem read = veltra::platform::ReadRegularFile(path, static_cast<std::int64_t>(length), bytes);
    // A file that is too large but reports its size in tooLarge still goes on, so
    // BackupSizeProblem words that size like any other wrong size.
    if (!read.ok && read.tooLarge == 0) {
        problem = "Cannot read the EEPROM backup ";
        problem += path;
        problem += ": ";
        problem += read.reason;
        return false;
    }
    const std::int64_t size = read.ok ? static_cast<std::int64_t>(bytes.size()) : read.tooLarge;
    if (std::optional<std::string> wrongSize = rom::BackupSizeProblem(size, path)) {
        problem = std::move(*wrongSize);
        return false;
    }
    area.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace veltra::records
