// The records database's cost to a station, against the test server of
// scripts/pg-cluster.sh (source its env file first):
//  - a backlog of 10 000 records in an outbox sent to the server, against
//    the same records inserted straight from memory in batches of the same
//    size (the server's own pace, the yardstick);
//  - a lease of 100 serial numbers, against one empty round trip to the
//    server;
//  - what the outbox and the lease book write to the disk for each device:
//    a number taken, settled, and the record appended;
//  - four ports at the line's pace with --db and --serial against four
//    without, taking turns three times (veltra-load a child, as station_bench
//    runs it).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Figures.h"
#include "StationRun.h"
#include "database/Connection.h"
#include "database/RecordStore.h"
#include "database/Schema.h"
#include "database/SerialPools.h"
#include "database/SharedRecord.h"
#include "records/DeviceRecord.h"
#include "records/LeaseBook.h"
#include "records/Outbox.h"

namespace {

using namespace std::chrono_literals;
using veltra::bench::Figures;
using veltra::bench::Of;
using Clock = std::chrono::steady_clock;
namespace database = veltra::database;
namespace records = veltra::records;
namespace fs = std::filesystem;

// The number of records appended to the outbox and then sent. The count that Backlog reads back
// from the server must equal it.
constexpr int kBacklog = 10'000;
// With 10 000 records, 500 to a batch makes exactly 20 InsertRecords calls for the yardstick.
constexpr std::size_t kBatch = 500;  // as the station's sender sends them
// How many lease and empty round trip timings are taken, one of each per pass.
constexpr int kLeases = 31;
// Used both as the loop count in DiskPerDevice and as an argument to AddBlock for the "bench"
// series that Take draws from.
constexpr int kDevicesOnDisk = 200;
constexpr int kRounds = 3;
// A byte offset (256) given to veltra-load as --serial-at and to LineWords. The 4 bytes there are
// zeroed in both the device's image and the file's before they are compared, so the serial number
// written does not count as a mismatch.
constexpr std::size_t kSerialAt = 0x100;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An unset variable reads as an empty string, which main takes to mean that no server is set up.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// Any failure to connect within 10 s throws, which ends main's try block and marks the whole run
// failed.
database::Connection Open(const std::string& conninfo) {
    database::Connection connection;
    const database::Answer answer = database::Connect(conninfo, 10s, connection);
    if (!answer.Ok()) throw std::runtime_error("cannot connect: " + answer.reason);
    return connection;
}

// Throws with the SQL text and the server's reason, so a failing query names itself in the printed
// error.
database::Rows Run(database::Connection& connection, const std::string& sql, const database::Parameters& values = {}) {
    database::Rows rows;
    const database::Answer answer = connection.Execute(sql, values, &rows);
    if (!answer.Ok()) throw std::runtime_error(sql + ": " + answer.reason);
    return rows;
}

// Only time, device and the serial number vary between records. For example, device 7 gets serial
// 1007, so the records differ only in those fields.
records::DeviceRecord Record(int device) {
    records::DeviceRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = "/dev/ttyUSB0";
    record.adapter = "FT232R USB UART";
    record.device = device;
    record.operation = "download";
    record.file = "/srv/firmware/meter-4.2.bin";
    record.size = 32768;
    record.sha256 = std::string(64, 'a');
    record.result = "Successful - 32832 Bytes";
    record.bytes = 32832;
    record.seconds = 29.5;
    record.serial = records::SerialUse{"bench", 1000 + device, true, false};
    record.deviceSha256 = std::string(64, 'b');
    return record;
}

// The process's write calls and the bytes it had written to the disk so far.
struct DiskWrites {
    std::int64_t calls = 0;
    std::int64_t bytes = 0;
};

// Reads the kernel's per-process counters from /proc/self/io as "key: value" pairs and skips the
// other keys. If the file cannot be read, both counts stay 0.
DiskWrites WritesSoFar() {
    DiskWrites writes;
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        // syscw counts write system calls. write_bytes counts bytes this process caused to be sent
        // to storage, not bytes passed to write.
        if (key == "syscw:") writes.calls = value;
        if (key == "write_bytes:") writes.bytes = value;
    }
    return writes;
}

// A database of the bench's own on the test server, dropped at the end.
class BenchDatabase {
public:
    // The name carries the process id, so benches running side by side do not share a database.
    // Any leftover database with that name is dropped first. The quoted current_user of the role
    // is taken so that the role owns the new database.
    BenchDatabase(std::string role, std::string admin) : admin_(std::move(admin)) {
        name_ = "veltra_bench_" + std::to_string(::getpid());
        database::Connection connection = Open(role);
        const std::string owner = Run(connection, "SELECT quote_ident(current_user)").Text(0, 0);
        database::Connection superuser = Open(admin_);
        Run(superuser, "DROP DATABASE IF EXISTS " + name_);
        Run(superuser, "CREATE DATABASE " + name_ + " OWNER " + owner);
        conninfo_ = role + " dbname=" + name_;
    }
    // WITH (FORCE) drops the database even while connections to it are still open. Errors are
    // printed rather than thrown, because a destructor that throws during unwinding ends the
    // program.
    ~BenchDatabase() {
        try {
            database::Connection superuser = Open(admin_);
            Run(superuser, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (const std::exception& e) {
            std::printf("%s\n", e.what());
        }
    }
    const std::string& Conninfo() const { return conninfo_; }

private:
    std::string admin_;
    std::string name_;
    std::string conninfo_;
};

struct Folder {
    fs::path path;
    // The folder is removed if it is there, but it is not created here.
    explicit Folder(const std::string& name)
        : path(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
    }
    ~Folder() { fs::remove_all(path); }
};

// Three timings are taken: appending 10 000 records to an outbox on disk, SendAll pushing them to
// the server, and the same rows inserted from memory under station "floor". The floor rows do not
// alter the 'backlog' count checked afterwards.
void Backlog(const std::string& conninfo) {
    Folder folder("veltra-bench-backlog");
    records::Outbox outbox;
    std::string reason;
    if (!outbox.Open(folder.path.string(), "backlog", reason)) throw std::runtime_error(reason);
    const auto appendStart = Clock::now();
    for (int device = 1; device <= kBacklog; ++device) {
        std::int64_t seq = 0;
        if (!outbox.Append(Record(device), seq, reason)) throw std::runtime_error(reason);
    }
    const double appending = Since(appendStart);

    database::SharedRecordSettings settings;
    settings.conninfo = conninfo;
    settings.station = "backlog";
    settings.outboxDir = folder.path.string();
    database::SharedRecord shared(settings);
    std::optional<std::int64_t> poolLast;
    if (shared.Open(reason, poolLast) != database::Opening::Ready) throw std::runtime_error(reason);
    const auto sendStart = Clock::now();
    // Returns how many records are still unsent, so any number above 0 is treated as a failure.
    const std::int64_t left = shared.SendAll(reason);
    const double sending = Since(sendStart);
    if (left != 0) throw std::runtime_error(std::to_string(left) + " records left: " + reason);

    // The yardstick: the same rows straight from memory, in the same batches.
    database::Connection connection = Open(conninfo);
    std::vector<database::StationRecord> batch;
    const auto floorStart = Clock::now();
    for (int device = 1; device <= kBacklog; ++device) {
        batch.push_back({device, Record(device)});
        // A batch is flushed when it is full or at the last device. Here the two conditions
        // coincide, but the second still sends a short final batch if the constants change.
        if (batch.size() == kBatch || device == kBacklog) {
            const database::Answer answer = database::InsertRecords(connection, "floor", batch);
            if (!answer.Ok()) throw std::runtime_error(answer.reason);
            batch.clear();
        }
    }
    const double floor = Since(floorStart);
    const std::string stored =
        Run(connection, "SELECT count(*) FROM device_record WHERE station = 'backlog'").Text(0, 0);
    if (stored != std::to_string(kBacklog)) throw std::runtime_error("the database holds " + stored + " records");

    std::printf("backlog of %d records: appended at %.0f a second (%.2f ms each, on the disk)\n", kBacklog,
                kBacklog / appending, 1000 * appending / kBacklog);
    std::printf("  sent from the outbox in %.2f s: %.0f records a second  (goal >= 2000)\n", sending,
                kBacklog / sending);
    std::printf("  straight from memory in %.2f s: %.0f a second; outbox / memory: %.2f\n", floor, kBacklog / floor,
                sending / floor);
}

// A lease and a SELECT 1 alternate on one connection and each is timed in ms. The ratio of their
// medians tells how many empty round trips a lease costs.
void Leases(const std::string& conninfo) {
    database::Connection connection = Open(conninfo);
    std::vector<double> leases, trips;
    for (int i = 0; i < kLeases; ++i) {
        auto start = Clock::now();
        const database::Leasing leasing = database::TakeLease(connection, "bench", "lease", 100);
        leases.push_back(1000 * Since(start));
        if (!leasing.answer.Ok() || !leasing.lease) throw std::runtime_error("no lease: " + leasing.answer.reason);
        start = Clock::now();
        Run(connection, "SELECT 1");
        trips.push_back(1000 * Since(start));
    }
    const Figures lease = Of(leases);
    const Figures trip = Of(trips);
    std::printf("a lease of 100 numbers: min %.2f ms  median %.2f ms; an empty round trip: median %.3f ms; "
                "lease / trip: %.1f\n",
                lease.min, lease.median, trip.median, lease.median / trip.median);
}

// Each device takes a number, settles it and appends its record. The change in the /proc counters
// is divided by 200 to give the figures per device. The fsync count in the message is fixed text
// and is not measured.
void DiskPerDevice() {
    Folder folder("veltra-bench-disk");
    records::Outbox outbox;
    records::LeaseBook book;
    std::string reason;
    if (!outbox.Open(folder.path.string(), "disk", reason) || !book.Open(outbox, reason) ||
        !book.AddBlock("bench", 1, kDevicesOnDisk, reason))
        throw std::runtime_error(reason);
    // The snapshot is taken after the outbox and lease book are opened, so their setup writes are
    // not counted.
    const DiskWrites before = WritesSoFar();
    const auto start = Clock::now();
    for (int device = 1; device <= kDevicesOnDisk; ++device) {
        const std::optional<std::int64_t> number = book.Take("bench", reason);
        std::int64_t seq = 0;
        if (!number || !book.Settle("bench", *number, reason) || !outbox.Append(Record(device), seq, reason))
            throw std::runtime_error(reason);
    }
    const double seconds = Since(start);
    const DiskWrites after = WritesSoFar();
    std::printf("the disk per device (a number taken and settled, the record appended), %d devices:\n"
                "  %.1f write calls, %.0f bytes to the disk, %.1f ms; fsyncs by the code: 3 files and 2 folders\n",
                kDevicesOnDisk, static_cast<double>(after.calls - before.calls) / kDevicesOnDisk,
                static_cast<double>(after.bytes - before.bytes) / kDevicesOnDisk, 1000 * seconds / kDevicesOnDisk);
}

// In each round, four ports run plainly and then with --db and --serial, using a fresh outbox
// folder per round. The return value is false if any run reported a problem.
bool Line(const std::string& conninfo) {
    const veltra::bench::Firmware firmware =
        veltra::bench::BenchFirmwareAt((fs::temp_directory_path() / "veltra-records-bench.bin").string());
    bool whole = true;
    std::vector<double> ratios;
    for (int round = 1; round <= kRounds; ++round) {
        Folder outbox("veltra-bench-line-outbox");
        std::printf("run %d\n", round);
        const veltra::bench::StationRun plain = veltra::bench::FlashOneDevicePerPort(4, firmware);
        // Report comes first in the && expression, so it always runs and prints even after an
        // earlier failure.
        whole = veltra::bench::Report("plain", plain) && whole;
        const veltra::bench::LineWords words{
            {"--db", conninfo, "--station", "line", "--outbox", outbox.path.string(), "--serial", "bench",
             "--serial-at", std::to_string(kSerialAt)},
            kSerialAt,
            4};
        const veltra::bench::StationRun shared = veltra::bench::FlashOneDevicePerPort(4, firmware, words);
        whole = veltra::bench::Report("db", shared) && whole;
        // Above 1 means the database slowed the line. For example, 31.0 s against 30.5 s gives
        // about 1.016, which misses the 1.01 goal.
        ratios.push_back(shared.firstDevices / plain.firstDevices);
        std::printf("  with / without the database: %.3f\n", ratios.back());
        std::fflush(stdout);
    }
    fs::remove(firmware.path);
    const Figures ratio = Of(ratios);
    std::printf("four ports, wall until #1, --db --serial / without:  min %.3f  median %.3f  (goal <= 1.01)\n",
                ratio.min, ratio.median);
    return whole;
}

}  // namespace

// Exits with 2 when the server variables are unset, 1 when any bench failed or threw, and 0
// otherwise.
int main() {
    const std::string role = Environment("VELTRA_TEST_PG");
    const std::string admin = Environment("VELTRA_TEST_PG_ADMIN");
    if (role.empty() || admin.empty()) {
        std::printf("no server: env=$(scripts/pg-cluster.sh start); source \"$env\"; then run this again\n");
        return 2;
    }
    bool whole = true;
    try {
        // The bench database lives for the whole try block, so its destructor drops it when the
        // benches end and also during unwinding when any bench throws, before the catch prints the
        // reason.
        BenchDatabase bench(role, admin);
        {
            database::Connection connection = Open(bench.Conninfo());
            const database::Answer schema = database::SetUpSchema(connection);
            // The "bench" pool is the one drawn from both by Leases and by the line's --serial
            // bench.
            const database::Answer pool = database::AddPool(connection, "bench", 1, 100'000'000);
            if (!schema.Ok() || !pool.Ok()) throw std::runtime_error(schema.reason + pool.reason);
        }
        Backlog(bench.Conninfo());
        Leases(bench.Conninfo());
        DiskPerDevice();
        // Earlier results are flushed before the line runs, each of which takes about a minute.
        std::fflush(stdout);
        whole = Line(bench.Conninfo());
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        whole = false;
    }
    if (!whole) std::printf("FAILED: see the problems above\n");
    return whole ? 0 : 1;
}
