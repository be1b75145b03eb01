// veltra-load --db as a station runs it, against simulated devices on real
// pseudo-terminals and the test server: the records of a station killed on
// the line reach the database through veltra-records ship, each once; an
// outbox that cannot be written or made, and a database that refuses, stop
// the run as the log does; names go into the records as the station gave
// them.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "database/StationPrograms.h"
#include "sim/LoaderDevice.h"
#include "support/ChildProgram.h"
#include "support/FileSizeLimit.h"

namespace veltra::database {
namespace {

namespace fs = std::filesystem;
using testing::ConveyedLine;
using testing::FreeLine;
using testing::JournalSeqs;
using testing::PaddedToBlocks;
using testing::ProgramEnd;
using testing::RunLoad;
using testing::RunRecords;

// A TCP port of 127.0.0.1 that refuses every connection for as long as the
// object lives: bound, never listening.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no port to refuse connections on";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // A database there: one that cannot be reached.
    std::string Conninfo() const {
        return "host=127.0.0.1 port=" + std::to_string(port_) + " user=veltra dbname=veltra";
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::vector<std::int64_t> OneTo(std::int64_t last) {
    std::vector<std::int64_t> numbers(static_cast<std::size_t>(std::max<std::int64_t>(last, 0)));
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
}

class LineRecordsTest : public testing::StationTest {
protected:
    std::vector<std::int64_t> StoredSeqs(const std::string& station) {
        std::vector<std::int64_t> seqs;
        for (const std::string& seq : Column("SELECT seq FROM device_record WHERE station = $1 ORDER BY seq", {station})) {
            seqs.push_back(std::stoll(seq));
        }
        return seqs;
    }
};

// The station killed on its line, with records waiting for a database that
// cannot be reached or on their way to one that can: veltra-records ship
// sends what the outbox holds, and the database then has every record of the
// journal once, none more, also when a ship sends them all again.
TEST_F(LineRecordsTest, RecordsOfAKilledStationAreShippedEachOnce) {
    const RefusingPort nobody;
    struct Case {
        const char* station;
        std::string db;
    };
    const Case cases[] = {
        {"killed-while-unreachable", nobody.Conninfo()},
        {"killed-while-sending", Conninfo()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        const fs::path outbox = dir_ / c.station;
        {
            ConveyedLine line({"--db", c.db, "--station", c.station, "--outbox", outbox.string(), file_}, 8,
                              [](int) { return std::make_shared<sim::LoaderDevice>(); });
            ASSERT_TRUE(line.WaitForDevice(5)) << line.Output();
            line.Signal(SIGKILL);
            EXPECT_EQ(line.Finish(), -1) << "not ended by the kill";
        }
        const std::vector<std::int64_t> journal = JournalSeqs(outbox);
        ASSERT_GE(journal.size(), 5u) << "the records of the devices flashed are on the disk";
        EXPECT_EQ(journal, OneTo(static_cast<std::int64_t>(journal.size())));

        // Shipped twice: the second time as if the first had been killed
        // after the database took the records but before the outbox was told
        // (the outbox's confirmation as the killed station left it), so that
        // every record goes again and the database must keep each once.
        const fs::path confirmed = outbox / "confirmed.json";
        const std::string leftByTheStation = testing::ReadFile(confirmed);
        for (int ship = 1; ship <= 2; ++ship) {
            SCOPED_TRACE("ship " + std::to_string(ship));
            if (ship == 2) testing::WriteFile(confirmed, leftByTheStation);
            const ProgramEnd shipped = RunRecords({"--db", Conninfo(), "ship", "--outbox", outbox.string()});
            EXPECT_EQ(shipped.code, 0) << shipped.err;
            EXPECT_EQ(shipped.out, "The outbox " + outbox.string() + " of station " + c.station + " is empty.\n");
            EXPECT_EQ(shipped.err, "");
            EXPECT_EQ(StoredSeqs(c.station), journal);
        }
        // One record a device, each device once.
        const std::vector<std::string> devices =
            Column("SELECT device FROM device_record WHERE station = $1 ORDER BY device", {c.station});
        ASSERT_EQ(devices.size(), journal.size());
        for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i], std::to_string(i + 1));
    }
}

// The outbox on a full disk (a file-size limit that leaves room for the
// folder's small files but not for a record): the device is flashed, its
// record cannot be kept and the run is a file problem, as for --log, one
// device or a line. What fitted of the record never reaches the
// database: the next run, with room again, sends its own record as seq 1.
TEST_F(LineRecordsTest, AnOutboxOnAFullDiskIsAFileProblem) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "a line of devices" : "one device");
        const std::string station = loop ? "full-line" : "full-single";
        const fs::path outbox = dir_ / station;
        auto device = std::make_shared<sim::LoaderDevice>();
        const auto line = FreeLine(device);
        std::vector<std::string> args{"--port", line->Path(), "--wait", "5"};
        if (loop) args.push_back("--loop");
        for (const std::string& arg : DbArgs(station, outbox)) args.push_back(arg);
        args.push_back(file_);
        std::optional<testing::ChildProgram> load;
        {
            const testing::FileSizeLimit full(120);
            load.emplace(VELTRA_LOAD_PROGRAM, args);
        }
        EXPECT_EQ(load->Finish(testing::kProgramPatience), 3) << load->Output() << load->ErrorOutput();
        EXPECT_NE(load->ErrorOutput().find("File too large"), std::string::npos) << load->ErrorOutput();
        EXPECT_EQ(device->Firmware(), PaddedToBlocks(firmware_)) << "the device is flashed before its record";
        EXPECT_EQ(JournalSeqs(outbox), std::vector<std::int64_t>{}) << "no whole record in the journal";

        auto next = std::make_shared<sim::LoaderDevice>();
        const auto nextLine = FreeLine(next);
        std::vector<std::string> again{"--port", nextLine->Path(), "--wait", "5"};
        for (const std::string& arg : DbArgs(station, outbox)) again.push_back(arg);
        again.push_back(file_);
        const ProgramEnd run = RunLoad(again);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(StoredSeqs(station), std::vector<std::int64_t>{1});
        EXPECT_EQ(Value("SELECT exit_code FROM device_record WHERE station = $1", {station}), "0");
    }
}

// An outbox folder that cannot be made (a file stands in its path): the run
// ends as a file problem before any port is opened.
TEST_F(LineRecordsTest, AnOutboxThatCannotBeMadeStopsTheRunBeforeThePort) {
    const fs::path inTheWay = dir_ / "a-file";
    testing::WriteFile(inTheWay, "x");
    const std::string outbox = (inTheWay / "outbox").string();
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "a line of devices" : "one device");
        auto device = std::make_shared<sim::LoaderDevice>();
        const auto line = FreeLine(device);
        std::vector<std::string> args{"--port", line->Path(), "--wait", "5", "--db", Conninfo(), "--station", "s1",
                                      "--outbox", outbox};
        if (loop) args.push_back("--loop");
        args.push_back(file_);
        const ProgramEnd run = RunLoad(args);
        EXPECT_EQ(run.code, 3) << run.err;
        EXPECT_NE(run.err.find("Cannot use the outbox " + outbox + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Not a directory"), std::string::npos) << run.err;
        EXPECT_TRUE(line->Received().empty()) << "the port was touched";
    }
    EXPECT_EQ(Value("SELECT count(*) FROM device_record"), "0");
}

// A database that answers but refuses (a wrong password, no tables, no such
// pool): nothing is done, the port is never opened, and no password shows in
// what the program prints or logs.
TEST_F(LineRecordsTest, ARefusingDatabaseStopsTheRunBeforeThePortAndShowsNoPassword) {
    AddPool("main", 1, 100);
    // A database of the server without the tables: made here, dropped at the end.
    struct BareDatabase {
        Connection admin;
        std::string name;
        ~BareDatabase() { testing::Query(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"); }
    } bare{testing::Open(Server().admin), Name() + "_bare"};
    const std::string owner = Value("SELECT quote_ident(current_user)");
    testing::Query(bare.admin, "CREATE DATABASE " + bare.name + " OWNER " + owner);
    const std::string withoutTables = Conninfo() + " dbname=" + bare.name;
    struct Case {
        const char* what;
        std::string db;
        std::vector<std::string> extra;
        std::string says;
    };
    const std::size_t portAt = Conninfo().find("port=") + 5;
    const std::string port = Conninfo().substr(portAt, Conninfo().find(' ', portAt) - portAt);
    const Case cases[] = {
        {"a wrong password", Conninfo() + " password='N0t-The-Pa55\\'word'", {}, "password authentication failed"},
        {"a wrong password in a URI", "postgresql://veltra:N0t-The-Pa55%27word@127.0.0.1:" + port + "/" + Name(), {},
         "password authentication failed"},
        {"no tables", withoutTables, {}, "no schema: run veltra-records setup"},
        {"no such pool", Conninfo(), {"--serial", "no-such-pool", "--serial-at", "0"}, "no-such-pool"},
    };
    for (const Case& c : cases) {
        for (const bool loop : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (loop ? ", a line" : ", one device"));
            const fs::path log = dir_ / "devices.jsonl";
            auto device = std::make_shared<sim::LoaderDevice>();
            const auto line = FreeLine(device);
            std::vector<std::string> args{"--port", line->Path(), "--wait", "5", "--log", log.string(),
                                          "--db", c.db, "--station", "s1", "--outbox", (dir_ / "outbox").string()};
            if (loop) args.push_back("--loop");
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            args.push_back(file_);
            const ProgramEnd run = RunLoad(args);
            EXPECT_EQ(run.code, 5) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_TRUE(line->Received().empty()) << "the port was touched";
            EXPECT_EQ(testing::ReadFile(log), "") << "nothing is done, so there is no device to log";
            for (const std::string& text : {run.out, run.err, testing::ReadFile(log)}) {
                EXPECT_EQ(text.find("Pa55-w0rd"), std::string::npos) << text;
                EXPECT_EQ(text.find("N0t-The"), std::string::npos) << text;
            }
        }
    }
    EXPECT_EQ(Value("SELECT count(*) FROM device_record"), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM serial_lease"), "0");
}

// A station's and a pool's names with quotes, a semicolon and letters past
// ASCII go into the records as given: from the line directly, and from an
// outbox that waited for the database and was shipped later.
TEST_F(LineRecordsTest, NamesAreStoredAsGiven) {
    const std::string station = "Linie 'Süd'; Ω-2 \"links\"";
    const std::string pool = "Pool 'Nord'; Straße \"7\" ñ";
    AddPool(pool, 500, 599);
    const fs::path outbox = dir_ / "outbox";
    const RefusingPort nobody;
    for (const std::string& db : {Conninfo(), nobody.Conninfo()}) {
        auto device = std::make_shared<sim::LoaderDevice>();
        const auto line = FreeLine(device);
        const ProgramEnd run = RunLoad({"--port", line->Path(), "--wait", "5", "--db", db, "--station", station,
                                        "--outbox", outbox.string(), "--serial", pool, "--serial-at", "8", file_});
        EXPECT_EQ(run.code, 0) << run.err;
        if (db != Conninfo()) {
            // Told where the record waits, the run's code kept.
            EXPECT_EQ(run.err.rfind("1 record waits in the outbox " + outbox.string() +
                                        " (records: 1 waiting (database unreachable: ",
                                    0),
                      0u)
                << run.err;
        }
    }
    const ProgramEnd shipped = RunRecords({"--db", Conninfo(), "ship", "--outbox", outbox.string()});
    EXPECT_EQ(shipped.code, 0) << shipped.err;
    EXPECT_EQ(shipped.out, "The outbox " + outbox.string() + " of station " + station + " is empty.\n");

    EXPECT_EQ(Column("SELECT station || '|' || serial_pool || '|' || serial FROM device_record ORDER BY seq"),
              (std::vector<std::string>{station + "|" + pool + "|500", station + "|" + pool + "|501"}));
    EXPECT_EQ(Column("SELECT DISTINCT station || '|' || pool FROM serial_lease"),
              std::vector<std::string>{station + "|" + pool});
    const ProgramEnd report = RunRecords({"--db", Conninfo(), "report"});
    EXPECT_EQ(report.code, 0) << report.err;
    EXPECT_NE(report.out.find(station), std::string::npos) << report.out;
    EXPECT_NE(report.out.find(pool), std::string::npos) << report.out;
}

}  // namespace
}  // namespace veltra::database
