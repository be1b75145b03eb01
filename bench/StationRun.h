#pragma once
// One veltra-load --loop with a fresh paced simulated device on each of
// several ports, timed until every port has told its first device's end: the
// run the station benches compare, four ports against one, or a line with
// the records database against one without.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DownloadBench.h"
#include "sim/LoaderDevice.h"
#include "sim/SimDevice.h"
#include "support/ChildProgram.h"

namespace veltra::bench {

// Not held by the device: veltra-load refuses a line another process holds open.
inline constexpr sim::DeviceOptions kPacedLine{.paceLine = true, .baud = kBenchBaud, .holdLine = false};
// Bounds that only catch a run that hangs: a device takes about 30 s.
inline constexpr auto kFirstDevicePatience = std::chrono::minutes(3);
inline constexpr auto kEndPatience = std::chrono::seconds(30);

// The file every device is sent, and what a device that took it whole has.
struct Firmware {
    std::string path;
    std::string image;    // the file padded to its closing block, as the loader keeps it
    std::string success;  // the start of the line of a device that took it whole
};

inline Firmware BenchFirmwareAt(const std::string& path) {
    Firmware firmware;
    firmware.path = path;
    WriteBenchFirmware(firmware.path);
    firmware.image = WholeDownloadImage(BenchFirmware());
    firmware.success = "#1 ";
    firmware.success += WholeDownloadStatus(kBenchFileSize);
    firmware.success += " in ";
    return firmware;
}

struct StationRun {
    double firstDevices = 0;  // from the spawn until every port's "#1" line was read
    testing::ChildProgram::End end;
    std::vector<std::string> problems;

    double CpuPercent() const { return end.wallSeconds > 0 ? 100.0 * end.CpuSeconds() / end.wallSeconds : 0; }
};

// How the line is run: more words for veltra-load, and where a serial number
// of `serialWidth` bytes goes into each image (the device's bytes there are
// its own, not the file's).
struct LineWords {
    std::vector<std::string> extra;
    std::optional<std::size_t> serialAt;
    std::size_t serialWidth = 0;
};

// The run, interrupted once every port has told "#1", which ends the ports
// waiting for that device to be taken off at once.
inline StationRun FlashOneDevicePerPort(std::size_t ports, const Firmware& firmware, const LineWords& words = {}) {
    using testing::ChildProgram;
    std::vector<std::shared_ptr<sim::LoaderDevice>> loaders;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    std::vector<std::string> args{"--loop"};
    args.insert(args.end(), words.extra.begin(), words.extra.end());
    // On one port the lines carry no port's name.
    std::vector<std::string> prefix(ports);
    for (std::size_t slot = 0; slot < ports; ++slot) {
        loaders.push_back(std::make_shared<sim::LoaderDevice>());
        devices.push_back(std::make_unique<sim::SimDevice>(loaders.back(), kPacedLine));
        args.push_back("--port");
        args.push_back(devices.back()->Path());
        if (ports > 1) prefix[slot] = devices.back()->Path() + ": ";
    }
    args.push_back(firmware.path);

    StationRun run;
    ChildProgram load(VELTRA_LOAD_PROGRAM, args, ChildProgram::Errors::WithOutput);
    std::vector<std::optional<std::string>> ended(ports);
    const auto deadline = load.SpawnedAt() + kFirstDevicePatience;
    for (std::size_t told = 0; told < ports;) {
        const std::optional<std::string> line = load.NextLine(deadline);
        if (!line) break;
        for (std::size_t slot = 0; slot < ports; ++slot) {
            if (ended[slot] || !line->starts_with(prefix[slot])) continue;
            std::string rest = line->substr(prefix[slot].size());
            if (!rest.starts_with("#1 ")) break;
            ended[slot] = std::move(rest);
            ++told;
            break;
        }
    }
    run.firstDevices = std::chrono::duration<double>(ChildProgram::Clock::now() - load.SpawnedAt()).count();
    load.Signal(SIGINT);
    run.end = load.FinishBy(ChildProgram::Clock::now() + kEndPatience);

    // Appended piece by piece: GCC 12 at -O3 takes a chain of concatenations
    // for overlapping copies (-Wrestrict).
    std::string summary = "1 device: 1 succeeded, 0 failed";
    if (ports > 1) {
        const std::string count = std::to_string(ports);
        summary = "All ";
        summary += count;
        summary += " ports, ";
        summary += count;
        summary += " devices: ";
        summary += count;
        summary += " succeeded, 0 failed";
    }
    for (std::size_t slot = 0; slot < ports; ++slot) {
        const std::string& port = devices[slot]->Path();
        if (!ended[slot]) {
            run.problems.push_back(port + ": no line for device #1");
        } else if (!ended[slot]->starts_with(firmware.success)) {
            run.problems.push_back(port + ": " + *ended[slot]);
        }
        std::string got = loaders[slot]->Firmware();
        std::string want = firmware.image;
        if (words.serialAt && got.size() == want.size() && *words.serialAt + words.serialWidth <= got.size()) {
            got.replace(*words.serialAt, words.serialWidth, words.serialWidth, '\0');
            want.replace(*words.serialAt, words.serialWidth, words.serialWidth, '\0');
        }
        if (got != want) run.problems.push_back(port + ": the device holds other bytes than the file's");
    }
    if (run.end.exitCode != 0) run.problems.push_back("exit code " + std::to_string(run.end.exitCode));
    if (load.Output().find(summary) == std::string::npos) run.problems.push_back("no \"" + summary + "\"");
    if (!run.problems.empty()) run.problems.push_back("its output:\n" + load.Output());
    return run;
}

inline bool Report(const char* what, const StationRun& run) {
    std::printf("  %-5s  #1 after %6.2f s  ended after %6.2f s  CPU %5.3f s (user %5.3f, system %5.3f) = %4.2f %%\n",
                what, run.firstDevices, run.end.wallSeconds, run.end.CpuSeconds(), run.end.userSeconds,
                run.end.systemSeconds, run.CpuPercent());
    for (const std::string& problem : run.problems) std::printf("  %s: %s\n", what, problem.c_str());
    return run.problems.empty();
}

}  // namespace veltra::bench
