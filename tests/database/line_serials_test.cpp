// Serial numbers from the database's pools, as veltra-load gives them to the
// devices it flashes: the number's bytes in what the device received, in
// every format and through the ROM bootloader; a number that reached a
// failed device made void, one that never left the station given to the
// next; four stations at once on one pool, each device with a number of its
// own, and veltra-records report's account of the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/StationPrograms.h"
#include "sim/LoaderDevice.h"
#include "sim/RomBootloaderDevice.h"
#include "support/LineOfDevices.h"
#include "support/RomLayout.h"

namespace veltra::database {
namespace {

namespace fs = std::filesystem;
using testing::ConveyedLine;
using testing::FreeLine;
using testing::PaddedToBlocks;
using testing::ProgramEnd;
using testing::RunLoad;
using testing::RunRecords;
using testing::SimProgram;
using testing::U32LeAt;

std::string Bytes(std::initializer_list<unsigned> values) {
    std::string bytes;
    for (const unsigned value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex.push_back(kDigits[static_cast<std::uint8_t>(c) >> 4]);
        hex.push_back(kDigits[static_cast<std::uint8_t>(c) & 0xF]);
    }
    return hex;
}

// A pool's line of veltra-records report: used, void, leased and not used,
// free.
struct PoolCounts {
    std::int64_t used = -1, voided = -1, leasedUnused = -1, free = -1;
};

std::optional<PoolCounts> PoolLine(const std::string& report, const std::string& pool) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(pool + " ", 0) != 0) continue;
        std::istringstream words(line.substr(pool.size()));
        std::int64_t first = 0, last = 0;
        PoolCounts counts;
        if (words >> first >> last >> counts.used >> counts.voided >> counts.leasedUnused >> counts.free) return counts;
    }
    return std::nullopt;
}

class LineSerialsTest : public testing::StationTest {
protected:
    // The hash of `bytes`, as the server computes it.
    std::string Sha256(const std::string& bytes) {
        return Value("SELECT encode(sha256(decode($1, 'hex')), 'hex')", {Hex(bytes)});
    }
};

// Every format puts the number's bytes at --serial-at of what the device
// received, and nothing else changes: inside a block, across two blocks, up
// to the file's last byte. The record has the number and the hash of the
// image the device got.
TEST_F(LineSerialsTest, TheNumbersBytesReachTheDeviceInEveryFormat) {
    struct Case {
        const char* format;
        std::int64_t number;
        std::size_t at;
        std::string bytes;
    };
    const Case cases[] = {
        {"u32le", 0x0A0B0C0D, 70, Bytes({0x0D, 0x0C, 0x0B, 0x0A})},
        {"u32be", 0x0A0B0C0D, 0, Bytes({0x0A, 0x0B, 0x0C, 0x0D})},
        {"u64le", 0x0102030405, 126, Bytes({0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0})},
        {"u64be", 0x0102030405, 192, Bytes({0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05})},
        {"ascii:10", 4328719365, 100, "4328719365"},
        {"ascii:12", 4328719365, 188, "004328719365"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string pool = std::string("pool ") + c.format;
        AddPool(pool, c.number, c.number + 9);
        const std::string name = "device-" + std::to_string(&c - cases);
        SimProgram sim((dir_ / (name + ".tty")).string(), (dir_ / (name + ".got")).string());
        ASSERT_TRUE(sim.Ready()) << sim.Output();
        const ProgramEnd run =
            RunLoad({"--port", (dir_ / (name + ".tty")).string(), "--wait", "5", "--db", Conninfo(), "--station",
                     "s1", "--outbox", (dir_ / "outbox").string(), "--serial", pool, "--serial-at",
                     std::to_string(c.at), "--serial-format", c.format, file_});
        EXPECT_EQ(run.code, 0) << run.err;
        std::string stamped = firmware_;
        stamped.replace(c.at, c.bytes.size(), c.bytes);
        const std::optional<std::string> received = sim.Saved();
        ASSERT_TRUE(received) << sim.Output();
        EXPECT_EQ(Hex(*received), Hex(PaddedToBlocks(stamped)));
        EXPECT_EQ(Value("SELECT serial || ' ' || serial_state || ' ' || device_image_sha256 FROM device_record"
                        " WHERE serial_pool = $1",
                        {pool}),
                  std::to_string(c.number) + " used " + Sha256(stamped));
    }
}

// Through the ROM bootloader, read back with --verify: the number in a
// program record or, with --eeprom, in an EEPROM record, and the read-back
// finds what was written with it.
TEST_F(LineSerialsTest, TheNumberGoesThroughTheRomBootloaderAndIsReadBack) {
    using testing::kHeader;
    using testing::kProgramBase;
    using testing::kProgramOffset;
    using testing::kRecord;
    constexpr std::uint32_t kEepromBase = 0x4000;
    const std::string image = testing::RomImage(kProgramOffset + 2 * kRecord + 40);
    const fs::path file = dir_ / "image.bin";
    testing::WriteFile(file, image);
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::uint32_t at;
        std::size_t inImage;  // where the address's byte comes from in the image file
        std::int64_t number;
        std::string bytes;  // u32be
    };
    const Case cases[] = {
        {"a program record", {}, kProgramBase + 0x90, kProgramOffset + 0x90, 0x11223344,
         Bytes({0x11, 0x22, 0x33, 0x44})},
        {"an EEPROM record", {"--eeprom"}, kEepromBase + 0x10, kHeader + 0x10, 0x55667788,
         Bytes({0x55, 0x66, 0x77, 0x88})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pool = std::string("rom ") + c.what;
        AddPool(pool, c.number, c.number + 9);
        const std::string link = (dir_ / "rom.tty").string();
        SimProgram sim(link, (dir_ / "rom.got").string(), {"--rom"});
        ASSERT_TRUE(sim.Ready()) << sim.Output();
        std::vector<std::string> args{"--rom", "--verify", "--port", link, "--wait", "5"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        for (const std::string& arg :
             {std::string("--db"), Conninfo(), std::string("--station"), std::string("rom-station"),
              std::string("--outbox"), (dir_ / "outbox").string(), std::string("--serial"), pool,
              std::string("--serial-at"), std::to_string(c.at), std::string("--serial-format"), std::string("u32be")}) {
            args.push_back(arg);
        }
        args.push_back(file.string());
        const ProgramEnd run = RunLoad(args);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        const std::optional<std::string> memory = sim.Saved();
        ASSERT_TRUE(memory) << sim.Output();
        ASSERT_GT(memory->size(), c.at - kEepromBase + 8);
        EXPECT_EQ(Hex(memory->substr(c.at - kEepromBase - 4, 12)),
                  Hex(image.substr(c.inImage - 4, 4) + c.bytes + image.substr(c.inImage + 4, 4)));
        EXPECT_EQ(Value("SELECT serial || ' ' || serial_state || ' ' || operation FROM device_record"
                        " WHERE serial_pool = $1",
                        {pool}),
                  std::to_string(c.number) + " used rom");
    }
}

// A device that fails after its number's bytes went out (a block refused
// after the number's block) makes the number void: never given again. One
// that fails before they went out (its first block refused), or a run whose
// device never answered, leaves the number to the next device.
TEST_F(LineSerialsTest, ANumberThatReachedAFailedDeviceIsVoidOneThatNeverLeftIsGivenAgain) {
    AddPool("main", 1000, 1099);
    constexpr std::size_t kAt = 70;  // in block 2
    {
        // Devices 2 and 3 refuse blocks 3 and 1.
        ConveyedLine line(
            {"--db", Conninfo(), "--station", "line", "--outbox", (dir_ / "line").string(), "--serial", "main",
             "--serial-at", std::to_string(kAt), file_},
            4, [](int number) {
                return std::make_shared<sim::LoaderDevice>(
                    sim::LoaderOptions{.refuseBlock = number == 2 ? 3 : number == 3 ? 1 : 0});
            });
        ASSERT_TRUE(line.WaitForDevice(4)) << line.Output();
        EXPECT_EQ(line.Interrupt(), 1) << line.Errors();
        std::vector<std::shared_ptr<sim::LoaderDevice>> devices;
        for (std::size_t i = 0; i < 4; ++i) {
            devices.push_back(line.PlacedAs<sim::LoaderDevice>(i));
            ASSERT_TRUE(devices.back());
        }
        EXPECT_EQ(U32LeAt(devices[0]->Firmware(), kAt), 1000);
        ASSERT_EQ(devices[1]->Frames().size(), 3u);
        EXPECT_EQ(U32LeAt(devices[1]->Frames()[1], 2 + kAt - 64), 1001) << "the number's block went out";
        EXPECT_EQ(devices[2]->Frames().size(), 1u) << "only the refused first block went out";
        EXPECT_EQ(U32LeAt(devices[3]->Firmware(), kAt), 1002);
    }
    EXPECT_EQ(Column("SELECT device || ' ' || exit_code || ' ' || coalesce(serial::text, '-') || ' ' ||"
                     " coalesce(serial_state, '-') FROM device_record WHERE station = 'line' ORDER BY seq"),
              (std::vector<std::string>{"1 0 1000 used", "2 1 1001 void", "3 1 - -", "4 0 1002 used"}));

    AddPool("single", 2000, 2099);
    const std::vector<std::string> single{"--wait", "1", "--db", Conninfo(), "--station", "single", "--outbox",
                                          (dir_ / "single").string(), "--serial", "single", "--serial-at",
                                          std::to_string(kAt), file_};
    {
        const auto silent = FreeLine(std::make_shared<testing::LineOfDevices>());
        std::vector<std::string> args{"--port", silent->Path()};
        args.insert(args.end(), single.begin(), single.end());
        const ProgramEnd run = RunLoad(args);
        EXPECT_EQ(run.code, 2) << run.err;
    }
    auto device = std::make_shared<sim::LoaderDevice>();
    const auto line = FreeLine(device);
    std::vector<std::string> args{"--port", line->Path()};
    args.insert(args.end(), single.begin(), single.end());
    const ProgramEnd run = RunLoad(args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(U32LeAt(device->Firmware(), kAt), 2000) << "the number that never left comes first";
    EXPECT_EQ(Column("SELECT exit_code || ' ' || coalesce(serial::text, '-') || ' ' || coalesce(serial_state, '-')"
                     " FROM device_record WHERE station = 'single' ORDER BY seq"),
              (std::vector<std::string>{"2 - -", "0 2000 used"}));

    const ProgramEnd report = RunRecords({"--db", Conninfo(), "report"});
    ASSERT_EQ(report.code, 0) << report.err;
    const std::optional<PoolCounts> main = PoolLine(report.out, "main");
    ASSERT_TRUE(main) << report.out;
    EXPECT_EQ(main->used, 2);
    EXPECT_EQ(main->voided, 1);
    const std::optional<PoolCounts> single1 = PoolLine(report.out, "single");
    ASSERT_TRUE(single1) << report.out;
    EXPECT_EQ(single1->used, 1);
    EXPECT_EQ(single1->voided, 0);
}

// Four stations at once on one pool, leasing ten numbers at a time, a
// hundred devices each: every device got a number of its own from the pool,
// each number's record names the station and device that got it, the
// stations' leases never overlap, and the report's account of the pool adds
// up to its size.
TEST_F(LineSerialsTest, FourStationsOnOnePoolGiveEveryDeviceANumberOfItsOwn) {
    constexpr int kStations = 4;
    constexpr int kDevices = 100;
    constexpr std::int64_t kFirst = 10000, kLast = 10999;
    constexpr std::size_t kAt = 70;
    AddPool("shared", kFirst, kLast);
    std::vector<std::unique_ptr<ConveyedLine>> lines;
    for (int s = 1; s <= kStations; ++s) {
        const std::string station = "station-" + std::to_string(s);
        lines.push_back(std::make_unique<ConveyedLine>(
            std::vector<std::string>{"--db", Conninfo(), "--station", station, "--outbox", (dir_ / station).string(),
                                     "--serial", "shared", "--serial-at", std::to_string(kAt), "--serial-lease", "10",
                                     file_},
            kDevices, [](int) { return std::make_shared<sim::LoaderDevice>(); }));
    }
    for (auto& line : lines) ASSERT_TRUE(line->WaitForDevice(kDevices, std::chrono::minutes(10))) << line->Output();
    std::map<std::string, std::int64_t> given;  // "station device" and its number
    std::set<std::int64_t> numbers;
    for (int s = 1; s <= kStations; ++s) {
        ConveyedLine& line = *lines[static_cast<std::size_t>(s - 1)];
        EXPECT_EQ(line.Interrupt(), 0) << line.Errors();
        for (int d = 1; d <= kDevices; ++d) {
            const auto device = line.PlacedAs<sim::LoaderDevice>(static_cast<std::size_t>(d - 1));
            ASSERT_TRUE(device);
            const std::int64_t number = U32LeAt(device->Firmware(), kAt);
            EXPECT_GE(number, kFirst);
            EXPECT_LE(number, kLast);
            EXPECT_TRUE(numbers.insert(number).second) << number << " went to two devices";
            given["station-" + std::to_string(s) + " " + std::to_string(d)] = number;
        }
    }

    std::map<std::string, std::int64_t> recorded;
    const Rows rows = testing::Query(db_, "SELECT station || ' ' || device, serial FROM device_record"
                                          " WHERE serial_state = 'used'");
    for (std::size_t i = 0; i < rows.Count(); ++i) recorded[rows.Text(i, 0)] = rows.Integer(i, 1).value_or(-1);
    EXPECT_EQ(recorded, given);
    EXPECT_EQ(Value("SELECT count(*) FROM device_record"), std::to_string(kStations * kDevices));
    EXPECT_EQ(Value("SELECT count(*) FROM serial_lease a JOIN serial_lease b ON a.id < b.id"
                    " AND a.first_number <= b.last_number AND b.first_number <= a.last_number"),
              "0")
        << "two leases share numbers";
    EXPECT_EQ(Value("SELECT count(*) FROM device_record r WHERE NOT EXISTS (SELECT 1 FROM serial_lease l"
                    " WHERE l.station = r.station AND r.serial BETWEEN l.first_number AND l.last_number)"),
              "0")
        << "a number used outside its station's leases";

    const ProgramEnd report = RunRecords({"--db", Conninfo(), "report"});
    ASSERT_EQ(report.code, 0) << report.err;
    const std::optional<PoolCounts> pool = PoolLine(report.out, "shared");
    ASSERT_TRUE(pool) << report.out;
    const std::int64_t leased = std::stoll(Value("SELECT sum(last_number - first_number + 1) FROM serial_lease"));
    EXPECT_EQ(pool->used, kStations * kDevices);
    EXPECT_EQ(pool->voided, 0);
    EXPECT_EQ(pool->leasedUnused, leased - kStations * kDevices);
    EXPECT_GE(pool->leasedUnused, 0);
    EXPECT_EQ(pool->free, kLast - kFirst + 1 - leased);
    EXPECT_EQ(pool->used + pool->voided + pool->leasedUnused + pool->free, kLast - kFirst + 1);
}

}  // namespace
}  // namespace veltra::database
