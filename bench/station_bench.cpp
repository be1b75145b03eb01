// veltra-load --loop on four ports at once against the same on one port: a
// 32 KiB download paced at 19200 baud to each of four simulated devices in
// this process, the program a child with its output to a pipe. Each port has
// a thread and a line of its own, so four devices should take no longer than
// one (the yardstick, measured in the same run), and the program mostly waits
// on its lines, so its CPU time should stay a sliver of its wall time.
// Alone and four at once take turns three times, on fresh devices each run.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "Figures.h"
#include "StationRun.h"

namespace {

using veltra::bench::Figures;
using veltra::bench::Of;
using veltra::bench::Report;
using veltra::bench::StationRun;

constexpr int kRounds = 3;
constexpr std::size_t kStation = 4;

}  // namespace

int main() {
    const veltra::bench::Firmware firmware = veltra::bench::BenchFirmwareAt(
        (std::filesystem::temp_directory_path() / "veltra-station-bench.bin").string());

    bool whole = true;
    std::vector<double> ratios, stationCpu, aloneCpu;
    try {
        for (int round = 1; round <= kRounds; ++round) {
            std::printf("run %d\n", round);
            const StationRun alone = veltra::bench::FlashOneDevicePerPort(1, firmware);
            whole = Report("alone", alone) && whole;
            const StationRun station = veltra::bench::FlashOneDevicePerPort(kStation, firmware);
            whole = Report("four", station) && whole;
            ratios.push_back(station.firstDevices / alone.firstDevices);
            stationCpu.push_back(station.CpuPercent());
            aloneCpu.push_back(alone.CpuPercent());
            std::printf("  four / alone: %.3f\n", ratios.back());
            std::fflush(stdout);  // a run takes a minute: show it as it ends
        }
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        whole = false;
    }
    std::filesystem::remove(firmware.path);
    if (ratios.empty()) return 1;

    const Figures ratio = Of(ratios);
    const Figures cpu = Of(stationCpu);
    const Figures yardstick = Of(aloneCpu);
    std::printf("wall until #1, four ports / one port:  min %.3f  median %.3f  (goal <= 1.05)\n", ratio.min,
                ratio.median);
    std::printf("CPU / wall of veltra-load, four ports: min %.2f %%  median %.2f %%  (goal <= 2 %%)\n", cpu.min,
                cpu.median);
    std::printf("CPU / wall of veltra-load, one port:   min %.2f %%  median %.2f %%\n", yardstick.min,
                yardstick.median);
    if (!whole) std::printf("FAILED: see the problems above\n");
    return whole ? 0 : 1;
}
