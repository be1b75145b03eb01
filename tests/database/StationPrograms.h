#pragma once
// The station's programs as the database tests start them: veltra-load
// against simulated devices on real pseudo-terminals, alone or on a line of
// devices that a conveyor of this process feeds; veltra-sim as a device of
// its own process; veltra-records. Every wait is bounded by a patience that
// only proves that something ends.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/Connection.h"
#include "database/SerialPools.h"
#include "database/TestServer.h"
#include "serial/ByteString.h"
#include "sim/Personality.h"
#include "sim/SimDevice.h"
#include "support/ChildProgram.h"
#include "support/LineOfDevices.h"
#include "support/TempFolder.h"

namespace veltra::testing {

// Generous: the machine running the tests may be busy with other builds.
inline constexpr std::chrono::seconds kProgramPatience{120};

struct ProgramEnd {
    int code = -1;
    std::string out;
    std::string err;
};

inline ProgramEnd RunToTheEnd(const std::string& program, const std::vector<std::string>& args) {
    ChildProgram child(program, args);
    ProgramEnd end;
    end.code = child.Finish(kProgramPatience);
    end.out = child.Output();
    end.err = child.ErrorOutput();
    return end;
}

inline ProgramEnd RunRecords(const std::vector<std::string>& args) { return RunToTheEnd(VELTRA_RECORDS_PROGRAM, args); }
inline ProgramEnd RunLoad(const std::vector<std::string>& args) { return RunToTheEnd(VELTRA_LOAD_PROGRAM, args); }

// The device's line in this process, left free for veltra-load to open: the
// program refuses a port that another process holds open.
inline std::unique_ptr<sim::SimDevice> FreeLine(std::shared_ptr<sim::Personality> personality) {
    sim::DeviceOptions options;
    options.holdLine = false;
    return std::make_unique<sim::SimDevice>(std::move(personality), options);
}

// `size` bytes in which each byte's place shows.
inline ByteString FirmwareBytes(std::size_t size) {
    ByteString bytes;
    for (std::size_t i = 0; i < size; ++i) AppendByte(bytes, static_cast<std::uint8_t>((i * 13 + 7) % 251));
    return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const ByteString& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a device's loader took of a file that ends inside a block.
inline ByteString PaddedToBlocks(ByteString bytes) {
    bytes.resize((bytes.size() + 63) / 64 * 64, '\xFF');
    return bytes;
}

// The number in the four bytes at `offset`, little-endian (u32le, the
// default format).
inline std::int64_t U32LeAt(const ByteString& bytes, std::size_t offset) {
    std::int64_t number = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        number |= static_cast<std::int64_t>(static_cast<std::uint8_t>(bytes.at(offset + i))) << (8 * i);
    }
    return number;
}

// The seqs of the entries that an outbox's journal holds, whole lines only:
// a line torn by a killed program is not one of its records.
inline std::vector<std::int64_t> JournalSeqs(const std::filesystem::path& outbox) {
    std::vector<std::int64_t> seqs;
    std::istringstream journal(ReadFile(outbox / "journal.jsonl"));
    for (std::string line; std::getline(journal, line);) {
        const std::string key = "\"seq\":";
        const std::size_t at = line.find(key);
        if (at == std::string::npos || line.back() != '}') continue;
        seqs.push_back(std::stoll(line.substr(at + key.size())));
    }
    return seqs;
}

// veltra-load --loop on one simulated line, and the conveyor that feeds it:
// the next device goes on as soon as the program waits for one, and comes off
// as soon as the program waits for it to go. The program's output drives the
// conveyor on a thread of its own, so no timing decides which device a probe
// meets.
class ConveyedLine {
public:
    using MakeDevice = std::function<std::shared_ptr<sim::Personality>(int number)>;

    // `args`: veltra-load's options after --loop --port LINE; `devices`: how
    // many are put on in all (more with Allow). With `putWhileWaitingForNumbers`, a device is
    // put on while the program still waits for a serial number too, to show
    // that it is not flashed before it has one.
    ConveyedLine(const std::vector<std::string>& args, int devices, MakeDevice make,
                 bool putWhileWaitingForNumbers = false)
        : devices_(devices), make_(std::move(make)), putEarly_(putWhileWaitingForNumbers) {
        std::vector<std::string> all{"--loop", "--port", line_->Path()};
        all.insert(all.end(), args.begin(), args.end());
        load_ = std::make_unique<ChildProgram>(VELTRA_LOAD_PROGRAM, all);
        pid_ = load_->Pid();
        pump_ = std::thread([this] { Pump(); });
    }
    ~ConveyedLine() {
        Signal(SIGKILL);
        if (pump_.joinable()) pump_.join();
    }
    ConveyedLine(const ConveyedLine&) = delete;
    ConveyedLine& operator=(const ConveyedLine&) = delete;

    // From now on `devices` in all; one goes on at once if the line waits.
    void Allow(int devices) {
        std::lock_guard lock(mutex_);
        devices_ = devices;
        if (wanted_) PutNextLocked();
    }

    // Waits until `count` lines of the output hold `text`; false when they do
    // not come within the patience or the program ended first.
    bool WaitForLines(const std::string& text, std::size_t count = 1,
                      std::chrono::milliseconds patience = kProgramPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return CountLocked(text) >= count || ended_; }) &&
               CountLocked(text) >= count;
    }
    // Until device `number` has been flashed and the line waits for it to go.
    bool WaitForDevice(int number, std::chrono::milliseconds patience = kProgramPatience) {
        return WaitForLines("Waiting for device " + std::to_string(number) + " to be taken off the line", 1,
                            patience);
    }

    void Signal(int sig) {
        std::lock_guard lock(mutex_);
        if (!reaped_) ::kill(pid_, sig);
    }
    // Ctrl-C, then the program's end: its exit code, -1 when it did not end.
    int Interrupt() {
        Signal(SIGINT);
        return Finish();
    }
    int Finish() {
        if (pump_.joinable()) pump_.join();
        return exitCode_;
    }

    std::string Output() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + '\n';
        return text;
    }
    // Standard error, once the program has ended.
    const std::string& Errors() const { return errors_; }

    // The devices put on so far, in their order.
    std::vector<std::shared_ptr<sim::Personality>> Placed() const {
        std::lock_guard lock(mutex_);
        return placed_;
    }
    template <typename Device>
    std::shared_ptr<Device> PlacedAs(std::size_t index) const {
        const auto placed = Placed();
        return index < placed.size() ? std::dynamic_pointer_cast<Device>(placed[index]) : nullptr;
    }
    // What the line has received, from every device and none.
    ByteString Received() const { return line_->Received(); }

private:
    std::size_t CountLocked(const std::string& text) const {
        std::size_t count = 0;
        for (const std::string& line : lines_) count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    void Pump() {
        const auto deadline = ChildProgram::Clock::now() + std::chrono::minutes(15);
        while (const std::optional<std::string> line = load_->NextLine(deadline)) {
            {
                std::lock_guard lock(mutex_);
                if (line->find("to be taken off the line") != std::string::npos) {
                    onTheLine_->Put(nullptr);
                    current_.reset();
                    wanted_ = false;
                } else if (line->find("Waiting for the next device") != std::string::npos ||
                           (putEarly_ && line->rfind("waiting for serial numbers", 0) == 0)) {
                    wanted_ = true;
                    PutNextLocked();
                }
                lines_.push_back(*line);
            }
            changed_.notify_all();
        }
        const ChildProgram::End end = load_->FinishBy(deadline);
        {
            std::lock_guard lock(mutex_);
            reaped_ = true;
            ended_ = true;
            exitCode_ = end.exitCode;
            errors_ = load_->ErrorOutput();
        }
        changed_.notify_all();
    }

    void PutNextLocked() {
        if (current_ || static_cast<int>(placed_.size()) >= devices_) return;
        current_ = make_(static_cast<int>(placed_.size()) + 1);
        placed_.push_back(current_);
        onTheLine_->Put(current_);
    }

    int devices_;
    MakeDevice make_;
    const bool putEarly_;
    std::shared_ptr<LineOfDevices> onTheLine_ = std::make_shared<LineOfDevices>();
    std::unique_ptr<sim::SimDevice> line_ = FreeLine(onTheLine_);
    std::unique_ptr<ChildProgram> load_;
    pid_t pid_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::shared_ptr<sim::Personality> current_;
    bool wanted_ = false;  // the line waits for a device
    std::vector<std::shared_ptr<sim::Personality>> placed_;
    bool reaped_ = false;
    bool ended_ = false;
    int exitCode_ = -1;
    std::string errors_;
    std::thread pump_;
};

// veltra-sim in a process of its own, published at `link`, saving what it
// was given to `save` when it ends.
class SimProgram {
public:
    SimProgram(const std::string& link, const std::string& save, std::vector<std::string> args = {})
        : save_(save) {
        args.insert(args.end(), {"--link", link, "--save", save});
        sim_ = std::make_unique<ChildProgram>(VELTRA_SIM_PROGRAM, args);
        ready_ = sim_->WaitForOutput("Ctrl-C ends\n", kProgramPatience);
    }
    bool Ready() const { return ready_; }
    // Ends it; what it saved, nothing when it did not end well.
    std::optional<std::string> Saved() {
        sim_->Signal(SIGINT);
        if (sim_->Finish(kProgramPatience) != 0) return std::nullopt;
        return ReadFile(save_);
    }
    std::string Output() const { return sim_->Output() + sim_->ErrorOutput(); }

private:
    std::string save_;
    std::unique_ptr<ChildProgram> sim_;
    bool ready_ = false;
};

// A test's database with the tables set up, a folder of its own and the file
// the station loads.
class StationTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db_ = WithTables();
        WriteFile(file_, firmware_);
    }

    void AddPool(const std::string& name, std::int64_t first, std::int64_t last) {
        const database::Answer added = database::AddPool(db_, name, first, last);
        ASSERT_TRUE(added.Ok()) << added.reason;
    }

    // --db and what goes with it, for a station with an outbox of its own.
    std::vector<std::string> DbArgs(const std::string& station, const std::filesystem::path& outbox) const {
        return {"--db", Conninfo(), "--station", station, "--outbox", outbox.string()};
    }

    // One column of a query, as text, row by row.
    std::vector<std::string> Column(const std::string& sql, const database::Parameters& parameters = {}) {
        const database::Rows rows = Query(db_, sql, parameters);
        std::vector<std::string> column;
        for (std::size_t i = 0; i < rows.Count(); ++i) column.push_back(rows.Text(i, 0));
        return column;
    }
    std::string Value(const std::string& sql, const database::Parameters& parameters = {}) {
        const std::vector<std::string> column = Column(sql, parameters);
        return column.empty() ? "(no row)" : column.front();
    }

    TempFolder folder_{"veltra-station-db"};
    const std::filesystem::path& dir_ = folder_.Path();
    const std::string file_ = (dir_ / "device.bin").string();
    const ByteString firmware_ = FirmwareBytes(200);  // four blocks, the last one short
    database::Connection db_;
};

}  // namespace veltra::testing
