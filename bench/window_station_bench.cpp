// Eight ports through the station window against one port alone, in the same
// run: a 16 KiB download paced at 19200 baud to a simulated device on each
// port, every port's line on the engine's threads and the window reading
// their views on its timer. Prints the wall time until every port's device
// is flashed (eight / one: the window must hold up no line), and the CPU
// time of the window's thread over the eight-port run as a share of one core.
// Three rounds, fresh devices each.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Figures.h"
#include "sim/LoaderDevice.h"
#include "sim/SimDevice.h"
#include "station/PortTile.h"
#include "station/StationDialogs.h"
#include "station/StationWindow.h"
#include "support/LineOfDevices.h"
#include "support/LoadRun.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr int kStation = 8;
constexpr std::size_t kFirmwareSize = 16384;
const QString kFlashed = QStringLiteral("Waiting for device 1 to be taken off the line");

class BenchDialogs : public StationDialogs {
public:
    QString OpenFileName(QWidget*, const QString&, const QString&) override { return {}; }
    bool Confirm(QWidget*, const QString&, const QString&) override { return true; }
    void Bell() override { std::printf("a device failed\n"); }
};

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Run {
    double wall = 0;  // from Start until every device is flashed
    double windowCpu = 0;
    bool whole = false;
};

Run FlashOnePerPort(int ports, const std::string& firmware, const std::filesystem::path& dir) {
    std::vector<std::shared_ptr<veltra::testing::LineOfDevices>> lines;
    std::vector<std::unique_ptr<veltra::sim::SimDevice>> ptys;
    for (int i = 0; i < ports; ++i) {
        lines.push_back(std::make_shared<veltra::testing::LineOfDevices>());
        lines.back()->Put(std::make_shared<veltra::sim::LoaderDevice>());
        ptys.push_back(veltra::testing::LineFor(lines.back(), {.paceLine = true, .baud = 19200}));
    }
    // Settings of its own: a window remembers the ports of the run before.
    std::filesystem::remove(dir / "bench.ini");
    QSettings settings(QString::fromStdString((dir / "bench.ini").string()), QSettings::IniFormat);
    BenchDialogs dialogs;
    StationWindow window(dialogs, settings);
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("Firmware file"))->setText(QString::fromStdString(firmware));
    for (const auto& pty : ptys) {
        window.findChild<QLineEdit*>(QStringLiteral("Add a port"))->setText(QString::fromStdString(pty->Path()));
        window.findChild<QPushButton*>(QStringLiteral("addPort"))->click();
    }
    Run run;
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    window.StartLines();
    const auto flashed = [&] {
        if (window.TileCount() != ports) return false;
        for (int slot = 0; slot < ports; ++slot) {
            if (window.Tile(slot)->findChild<QLabel*>(QStringLiteral("state"))->text() != kFlashed) return false;
        }
        return true;
    };
    run.whole = QTest::qWaitFor(flashed, 120000);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.windowCpu = ThreadCpuSeconds() - cpuStart;
    window.StopLines();
    run.whole = QTest::qWaitFor([&] { return !window.Running(); }, 60000) && run.whole;
    return run;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "veltra-window-station-bench";
    std::filesystem::create_directories(dir);
    const std::string firmware = (dir / "device.bin").string();
    {
        std::ofstream out(firmware, std::ios::binary);
        for (std::size_t i = 0; i < kFirmwareSize; ++i) out.put(static_cast<char>((i * 29 + 7) % 251));
    }
    bool whole = true;
    std::vector<double> ratios, cpu;
    for (int round = 1; round <= kRounds; ++round) {
        const Run alone = FlashOnePerPort(1, firmware, dir);
        const Run station = FlashOnePerPort(kStation, firmware, dir);
        whole = whole && alone.whole && station.whole;
        ratios.push_back(station.wall / alone.wall);
        cpu.push_back(100.0 * station.windowCpu / station.wall);
        std::printf("run %d: one port %.2f s, eight ports %.2f s, ratio %.3f, window thread %.2f %% of a core\n",
                    round, alone.wall, station.wall, ratios.back(), cpu.back());
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    const veltra::bench::Figures ratio = veltra::bench::Of(ratios);
    const veltra::bench::Figures share = veltra::bench::Of(cpu);
    std::printf("wall until every device is flashed, eight ports / one port: min %.3f  median %.3f  (goal <= 1.02)\n",
                ratio.min, ratio.median);
    std::printf("CPU of the window's thread, eight ports: min %.2f %%  median %.2f %% of a core  (goal <= 2 %%)\n",
                share.min, share.median);
    if (!whole) std::printf("some run did not end as it should\n");
    return whole ? 0 : 1;
}
