// The station's outbox on the disk, in real folders: seqs that run on across
// runs, threads and processes with no gap and no number twice, a journal
// that a crash or a full disk left torn, confirmations that survive a
// restart, the journal emptied without losing the counter, a folder that is
// another station's or cannot be made, the one sender at a time, and the
// sender's wait for new records.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/DeviceRecord.h"
#include "records/Outbox.h"
#include "support/FileSizeLimit.h"
#include "support/LogLines.h"
#include "support/TempFolder.h"

namespace veltra::records {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kStation = "Station 1 «north»";

DeviceRecord RecordOf(int device, const std::string& port = "/dev/ttyUSB0") {
    DeviceRecord record;
    record.time = sys_days{year{2026} / 12 / 11} + seconds{device};
    record.port = port;
    record.device = device;
    record.operation = "rom";
    record.file = "image.bin";
    record.result = "-----Succefull------";
    record.bytes = 384;
    record.seconds = 1.25;
    return record;
}

std::vector<std::int64_t> SeqsOf(const std::vector<OutboxEntry>& entries) {
    std::vector<std::int64_t> seqs;
    for (const OutboxEntry& entry : entries) seqs.push_back(entry.seq);
    return seqs;
}

std::vector<std::int64_t> OneTo(std::int64_t last) {
    std::vector<std::int64_t> seqs(static_cast<std::size_t>(last));
    std::iota(seqs.begin(), seqs.end(), 1);
    return seqs;
}

class OutboxTest : public ::testing::Test {
protected:
    void Open(Outbox& outbox, const std::string& station = kStation) { Open(outbox, dir_, station); }
    static void Open(Outbox& outbox, const std::string& dir, const std::string& station) {
        std::string reason;
        ASSERT_TRUE(outbox.Open(dir, station, reason)) << reason;
    }
    static std::int64_t Append(Outbox& outbox, const DeviceRecord& record) {
        std::int64_t seq = 0;
        std::string reason;
        EXPECT_TRUE(outbox.Append(record, seq, reason)) << reason;
        return seq;
    }
    static std::vector<OutboxEntry> Pending(Outbox& outbox, std::size_t max = 100000) {
        std::vector<OutboxEntry> entries;
        std::string reason;
        EXPECT_TRUE(outbox.Pending(max, entries, reason)) << reason;
        return entries;
    }
    static void MarkSent(Outbox& outbox, std::int64_t seq) {
        std::string reason;
        EXPECT_TRUE(outbox.MarkSent(seq, reason)) << reason;
    }
    static std::string JournalOf(const std::string& dir) { return dir + "/journal.jsonl"; }

    testing::TempFolder folder_{"veltra-outbox"};
    // Folders that are not there yet: Open makes them.
    std::string dir_ = (folder_.Path() / "state" / "veltra" / "outbox").string();
};

TEST_F(OutboxTest, SeqsRunOnAcrossReopenAndEntriesReadBackWhole) {
    std::vector<DeviceRecord> records{RecordOf(1), RecordOf(2), RecordOf(3)};
    {
        Outbox outbox;
        Open(outbox);
        EXPECT_EQ(outbox.Dir(), dir_);
        EXPECT_EQ(outbox.Station(), kStation);
        for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(Append(outbox, records[i]), std::int64_t(i) + 1);
    }
    DeviceRecord full = RecordOf(4);
    full.chipId = "0017";
    full.serial = SerialUse{"pool \"A\"; ß", 99, true, true};
    full.deviceSha256 = std::string(64, 'd');
    records.push_back(full);
    records.push_back(RecordOf(5));

    Outbox again;
    Open(again);
    EXPECT_EQ(Append(again, records[3]), 4);
    EXPECT_EQ(Append(again, records[4]), 5);
    const std::vector<OutboxEntry> entries = Pending(again);
    ASSERT_EQ(SeqsOf(entries), OneTo(5));
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(JsonLine(entries[i].record), JsonLine(records[i]));
    EXPECT_EQ(again.Waiting(), 5);

    // Each line names its seq and station first, then the record's fields.
    std::istringstream journal(testing::FileText(JournalOf(dir_)));
    int lines = 0;
    for (std::string text; std::getline(journal, text); ++lines) {
        const auto line = nlohmann::ordered_json::parse(text);
        ASSERT_GE(line.size(), 3u);
        EXPECT_EQ(line.begin().key(), "seq");
        EXPECT_EQ(std::next(line.begin()).key(), "station");
        EXPECT_EQ(line["station"], kStation);
        EXPECT_EQ(std::next(line.begin(), 2).key(), "time");
    }
    EXPECT_EQ(lines, 5);
}

// Two ports of one program each append through their own Outbox, from
// threads of their own: every seq goes to one record, and it is the seq the
// journal holds that record under.
TEST_F(OutboxTest, ThreadsOfTwoOutboxesOnOneFolderGetEverySeqOnce) {
    Outbox first;
    Outbox second;
    Open(first);
    Open(second);
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::map<std::int64_t, int>> got(kThreads);  // seq -> device, for each thread
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                Outbox& outbox = t % 2 == 0 ? first : second;
                for (int i = 0; i < kEach; ++i) {
                    const int device = t * 1000 + i;
                    got[static_cast<std::size_t>(t)][Append(outbox, RecordOf(device))] = device;
                }
            });
        }
    }
    std::map<std::int64_t, int> deviceOf;
    for (const auto& thread : got) {
        for (const auto& [seq, device] : thread) EXPECT_TRUE(deviceOf.emplace(seq, device).second) << "seq " << seq;
    }
    const std::vector<OutboxEntry> entries = Pending(first);
    ASSERT_EQ(SeqsOf(entries), OneTo(kThreads * kEach));
    for (const OutboxEntry& entry : entries) EXPECT_EQ(entry.record.device, deviceOf[entry.seq]) << entry.seq;
}

// Several programs of the station share the folder and append at once.
TEST_F(OutboxTest, ProcessesAppendingAtOnceGetEverySeqOnce) {
    constexpr int kProcesses = 3;
    constexpr int kEach = 40;
    Outbox parent;
    Open(parent);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Outbox outbox;
            std::string reason;
            bool appended = outbox.Open(dir_, kStation, reason);
            for (int i = 0; i < kEach && appended; ++i) {
                std::int64_t seq = 0;
                appended = outbox.Append(RecordOf(i, "process " + std::to_string(p)), seq, reason);
            }
            ::_exit(appended ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (int i = 0; i < kEach; ++i) Append(parent, RecordOf(i, "parent"));
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process could not append";
    }

    const std::vector<OutboxEntry> entries = Pending(parent);
    ASSERT_EQ(SeqsOf(entries), OneTo((kProcesses + 1) * kEach));
    std::map<std::string, int> next;  // each program's records in its order
    for (const OutboxEntry& entry : entries) EXPECT_EQ(entry.record.device, next[entry.record.port]++);
    EXPECT_EQ(next.size(), std::size_t{kProcesses + 1});
}

// What a crash in the middle of a line leaves: the line is ended before the
// next and never read; its seq, never returned, goes to the next record. A
// last line that is whole but for its newline was written, and counts.
TEST_F(OutboxTest, TornLastLineIsEndedAndItsSeqGoesToTheNextRecord) {
    struct Case {
        const char* what;
        std::string torn;  // appended after seqs 1 and 2; "@3" stands for a whole entry 3 without its newline
        std::int64_t next;
        std::vector<std::int64_t> pending;
    };
    const std::vector<Case> cases = {
        {"a line torn in its middle", "{\"seq\":3,\"station\":\"Station 1", 3, {1, 2, 3}},
        {"zeros that a power cut left", std::string(40, '\0'), 3, {1, 2, 3}},
        {"a damaged line, then a torn one", "{\"seq\":3,\"sta\n{\"se", 3, {1, 2, 3}},
        {"a whole entry but for its newline", "@3", 4, {1, 2, 3, 4}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = (folder_.Path() / ("torn-" + std::to_string(++number))).string();
        Outbox outbox;
        Open(outbox, dir, kStation);
        Append(outbox, RecordOf(1));
        Append(outbox, RecordOf(2));
        std::string torn = c.torn;
        if (torn == "@3") {
            const std::string text = testing::FileText(JournalOf(dir));
            torn = text.substr(text.rfind('{'));
            torn.replace(torn.find("\"seq\":2"), 7, "\"seq\":3");
            torn.pop_back();
        }
        std::ofstream(JournalOf(dir), std::ios::binary | std::ios::app) << torn;
        const std::string before = testing::FileText(JournalOf(dir));

        Outbox reopened;
        Open(reopened, dir, kStation);
        EXPECT_EQ(Append(reopened, RecordOf(9)), c.next);
        const std::string after = testing::FileText(JournalOf(dir));
        ASSERT_EQ(after.substr(0, before.size()), before) << "the bytes already there stay";
        ASSERT_EQ(after[before.size()], '\n') << "the torn line is ended first";
        const std::string line = after.substr(before.size() + 1);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "the record is one whole line";
        EXPECT_EQ(nlohmann::json::parse(line)["seq"], c.next);

        const std::vector<OutboxEntry> entries = Pending(reopened);
        EXPECT_EQ(SeqsOf(entries), c.pending);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().record.device, 9);
    }
}

TEST_F(OutboxTest, ConfirmedEntriesStayConfirmedAcrossReopen) {
    Outbox outbox;
    Open(outbox);
    for (int i = 1; i <= 10; ++i) Append(outbox, RecordOf(i));
    EXPECT_EQ(SeqsOf(Pending(outbox, 3)), (std::vector<std::int64_t>{1, 2, 3}));
    MarkSent(outbox, 3);
    EXPECT_EQ(SeqsOf(Pending(outbox, 3)), (std::vector<std::int64_t>{4, 5, 6}));
    // The database did not answer: the same come again.
    EXPECT_EQ(SeqsOf(Pending(outbox, 3)), (std::vector<std::int64_t>{4, 5, 6}));
    MarkSent(outbox, 6);

    Outbox reopened;
    Open(reopened);
    EXPECT_EQ(reopened.Waiting(), 4);
    EXPECT_EQ(SeqsOf(Pending(reopened)), (std::vector<std::int64_t>{7, 8, 9, 10}));
    MarkSent(reopened, 2);  // an older confirmation changes nothing
    EXPECT_EQ(SeqsOf(Pending(reopened, 2)), (std::vector<std::int64_t>{7, 8}));

    std::string reason;
    EXPECT_FALSE(reopened.MarkSent(11, reason));
    EXPECT_EQ(reason, "The outbox " + dir_ + " holds no seq 11; its last is 10");
    EXPECT_FALSE(reopened.MarkSent(0, reason));
    MarkSent(reopened, 10);
    EXPECT_TRUE(Pending(reopened).empty());
    EXPECT_EQ(reopened.Waiting(), 0);
    EXPECT_EQ(outbox.Waiting(), 0) << "confirmed for every program sharing the folder";
}

// The journal is emptied in place once everything in it is confirmed: the
// next seq still follows the last, also for another program that had the
// journal open meanwhile, and a sender that had read the old journal finds
// the new entries (at the place where it stopped reading the old one, the
// new one holds a later entry).
TEST_F(OutboxTest, EmptiedJournalKeepsTheCounter) {
    Outbox sender;
    Open(sender);
    Outbox confirmer;
    Open(confirmer);
    confirmer.CompactAbove(0);
    for (int i = 1; i <= 3; ++i) Append(sender, RecordOf(i));
    EXPECT_EQ(SeqsOf(Pending(sender, 2)), (std::vector<std::int64_t>{1, 2}));
    const auto full = fs::file_size(JournalOf(dir_));
    MarkSent(confirmer, 2);
    EXPECT_EQ(fs::file_size(JournalOf(dir_)), full) << "not emptied while an entry waits";
    MarkSent(confirmer, 3);
    EXPECT_EQ(fs::file_size(JournalOf(dir_)), 0u);
    EXPECT_EQ(sender.Waiting(), 0);

    for (int i = 4; i <= 6; ++i) EXPECT_EQ(Append(sender, RecordOf(i)), i);
    EXPECT_EQ(testing::FileText(JournalOf(dir_)).rfind("{\"seq\":4,", 0), 0u) << "appended at the new start";
    EXPECT_EQ(SeqsOf(Pending(sender)), (std::vector<std::int64_t>{4, 5, 6}));

    Outbox reopened;
    Open(reopened);
    EXPECT_EQ(Append(reopened, RecordOf(7)), 7);
    EXPECT_EQ(SeqsOf(Pending(reopened)), (std::vector<std::int64_t>{4, 5, 6, 7}));

    // Below the size, a journal whose entries are all confirmed stays.
    MarkSent(reopened, 7);
    EXPECT_GT(fs::file_size(JournalOf(dir_)), 0u);
    EXPECT_EQ(Append(reopened, RecordOf(8)), 8);
}

TEST_F(OutboxTest, FolderOfAnotherStationIsRefused) {
    {
        Outbox outbox;
        Open(outbox, "A-1");
        Append(outbox, RecordOf(1));
    }
    const std::string journal = testing::FileText(JournalOf(dir_));
    struct Case {
        const char* what;
        bool removeConfirmed;
    };
    for (const Case& c : {Case{"as the folder's state says", false}, Case{"as its journal says", true}}) {
        SCOPED_TRACE(c.what);
        if (c.removeConfirmed) fs::remove(dir_ + "/confirmed.json");
        Outbox other;
        std::string reason;
        EXPECT_FALSE(other.Open(dir_, "B-2", reason));
        EXPECT_EQ(reason, "The outbox " + dir_ + " holds the records of station A-1");
        EXPECT_EQ(testing::FileText(JournalOf(dir_)), journal);
        std::int64_t seq = 0;
        EXPECT_FALSE(other.Append(RecordOf(2), seq, reason));
    }
    Outbox same;
    Open(same, "A-1");
    EXPECT_EQ(Append(same, RecordOf(2)), 2);
}

TEST_F(OutboxTest, WhatCannotBeOpenedSaysWhy) {
    const std::string file = (folder_.Path() / "a-file").string();
    std::ofstream(file) << "not a folder";
    struct Case {
        std::string dir;
        std::string station;
        std::string reason;
    };
    const Case cases[] = {
        {file + "/outbox", kStation, "The outbox " + file + "/outbox cannot be made: Not a directory"},
        {file, kStation, "The outbox " + file + " cannot be made: Not a directory"},
        {"", kStation, "No folder is named for the outbox"},
        {dir_, "", "The station's name must be UTF-8 text, not empty"},
        {dir_, "st\xFF", "The station's name must be UTF-8 text, not empty"},
    };
    for (const Case& c : cases) {
        Outbox outbox;
        std::string reason;
        EXPECT_FALSE(outbox.Open(c.dir, c.station, reason)) << c.dir;
        EXPECT_EQ(reason, c.reason);
    }

    Outbox closed;
    std::string reason;
    std::int64_t seq = 0;
    std::vector<OutboxEntry> entries;
    EXPECT_FALSE(closed.Append(RecordOf(1), seq, reason));
    EXPECT_EQ(reason, "The outbox is not open");
    EXPECT_FALSE(closed.Pending(10, entries, reason));
    EXPECT_FALSE(closed.MarkSent(1, reason));
    EXPECT_EQ(closed.Waiting(), -1);
    EXPECT_FALSE(closed.TrySending());
}

// A full disk fails the record's append with the system's reason; once
// there is room, the next record gets the seq, and the piece of line the
// failed write left is never read.
TEST_F(OutboxTest, FullDiskFailsTheAppendAndTheNextGetsItsSeq) {
    Outbox outbox;
    Open(outbox);
    Append(outbox, RecordOf(1));
    const auto size = fs::file_size(JournalOf(dir_));
    {
        const testing::FileSizeLimit limit(static_cast<rlim_t>(size + 20));
        std::int64_t seq = 0;
        std::string reason;
        EXPECT_FALSE(outbox.Append(RecordOf(2), seq, reason));
        EXPECT_EQ(reason, "The outbox " + dir_ + " cannot be written: File too large");
    }
    EXPECT_EQ(fs::file_size(JournalOf(dir_)), size + 20) << "the write stopped at the limit";
    EXPECT_EQ(Append(outbox, RecordOf(3)), 2);
    const std::vector<OutboxEntry> entries = Pending(outbox);
    ASSERT_EQ(SeqsOf(entries), OneTo(2));
    EXPECT_EQ(entries[1].record.device, 3);
}

TEST_F(OutboxTest, OneSenderAtATime) {
    Outbox first;
    auto second = std::make_unique<Outbox>();
    Open(first);
    Open(*second);
    EXPECT_TRUE(first.TrySending());
    EXPECT_FALSE(second->TrySending());
    EXPECT_TRUE(first.TrySending()) << "held already";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Outbox other;
        std::string reason;
        ::_exit(!other.Open(dir_, kStation, reason) ? 2 : other.TrySending() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another program sent the folder too";

    first.ReleaseSending();
    EXPECT_TRUE(second->TrySending());
    EXPECT_FALSE(first.TrySending());
    second.reset();
    EXPECT_TRUE(first.TrySending()) << "let go when its holder goes";
}

// The sender's wait: ended by an append of this program (also one made
// while the sender was busy after its Pending), or by a stop. Each wait is
// bounded here by a stop after a generous while, so that a wait that is never
// ended fails instead of hanging.
TEST_F(OutboxTest, WaitForAppendEndsOnAnAppendOrAStop) {
    Outbox sender;
    Outbox station;
    Open(sender);
    Open(station);
    const auto waitEnds = [&](const std::function<void()>& meanwhile) {
        std::promise<void> ended;
        std::future<void> end = ended.get_future();
        std::jthread waiter([&](std::stop_token stop) {
            sender.WaitForAppend(minutes(10), stop);
            ended.set_value();
        });
        meanwhile();
        const bool ready = end.wait_for(seconds(60)) == std::future_status::ready;
        if (!ready) waiter.request_stop();
        return ready;
    };

    Pending(sender);
    Append(station, RecordOf(1));
    EXPECT_TRUE(waitEnds([] {})) << "an append since the last Pending";
    EXPECT_TRUE(waitEnds([&] { Append(station, RecordOf(2)); })) << "an append while waiting";

    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    {
        std::jthread waiter([&](std::stop_token stop) {
            sender.WaitForAppend(minutes(10), stop);
            ended.set_value();
        });
        waiter.request_stop();
        EXPECT_EQ(end.wait_for(seconds(60)), std::future_status::ready) << "a stop";
    }
    sender.WaitForAppend(milliseconds(1), {});  // and the timeout, with nothing appended
}

TEST(OutboxDir, DefaultIsTheUsersStateFolder) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    struct Case {
        std::optional<std::string> state;
        std::optional<std::string> home;
        std::string dir;
    };
    const Case cases[] = {
        {"/srv/state", "/home/op", "/srv/state/veltra/outbox"},
        {"relative/state", "/home/op", "/home/op/.local/state/veltra/outbox"},
        {"", "/home/op", "/home/op/.local/state/veltra/outbox"},
        {std::nullopt, "/home/op", "/home/op/.local/state/veltra/outbox"},
        {std::nullopt, std::nullopt, ""},
    };
    const auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        EXPECT_EQ(DefaultOutboxDir(), c.dir) << c.state.value_or("(none)") << " " << c.home.value_or("(none)");
    }
    for (const Saved& s : saved) set(s.name, s.value);
}

}  // namespace
}  // namespace veltra::records
