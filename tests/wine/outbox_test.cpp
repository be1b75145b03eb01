// The station's outbox on Windows: its folders made under a Cyrillic name,
// seqs that run on across a reopen, the journal emptied while another
// Outbox holds it open for appending (which then appends at its new start),
// the one sender at a time, and a serial number left unsettled handed to the
// next book once its holder's file has gone. No device is needed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Com1.h"
#include "records/LeaseBook.h"
#include "records/Outbox.h"

namespace veltra::wine {
namespace {

// Each record names COM1: and a Cyrillic firmware file, so every journal line carries non-ASCII
// text through writing and reading.
records::DeviceRecord RecordOf(int device) {
    records::DeviceRecord record;
    record.port = "COM1:";
    record.device = device;
    record.file = "прошивка.bin";
    return record;
}

// Returns the seq the outbox handed out; if the append fails the seq stays 0 and the expectation
// reports the reason.
std::int64_t Append(records::Outbox& outbox, int device) {
    std::int64_t seq = 0;
    std::string reason;
    EXPECT_TRUE(outbox.Append(RecordOf(device), seq, reason)) << reason;
    return seq;
}

// Asks for at most 100 pending entries and keeps only their seqs, so tests compare order and count
// alone.
std::vector<std::int64_t> PendingSeqs(records::Outbox& outbox) {
    std::vector<records::OutboxEntry> entries;
    std::string reason;
    EXPECT_TRUE(outbox.Pending(100, entries, reason)) << reason;
    std::vector<std::int64_t> seqs;
    for (const records::OutboxEntry& entry : entries) seqs.push_back(entry.seq);
    return seqs;
}

TEST(Outbox, SeqsRunOnAndTheEmptiedJournalTakesNewLines) {
    TempFolder top(u8"исходящие");
    const std::filesystem::path folder = top.Path() / u8"станция" / u8"outbox";
    const std::string dir = Utf8(folder);
    std::string reason;
    {
        records::Outbox outbox;
        ASSERT_TRUE(outbox.Open(dir, "Станция 1", reason)) << reason;
        EXPECT_EQ(Append(outbox, 1), 1);
        EXPECT_EQ(Append(outbox, 2), 2);
    }
    // Opened after the first outbox closed, so its seqs must continue from the journal on disk.
    records::Outbox sender;
    ASSERT_TRUE(sender.Open(dir, "Станция 1", reason)) << reason;
    sender.CompactAbove(0);
    records::Outbox station;
    ASSERT_TRUE(station.Open(dir, "Станция 1", reason)) << reason;
    // Seq 3 follows 1 and 2 written by an outbox since closed: the run continues across a reopen.
    EXPECT_EQ(Append(station, 3), 3);
    EXPECT_EQ(PendingSeqs(sender), (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_TRUE(sender.MarkSent(3, reason)) << reason;
    // Marking 3 sent settles every pending seq, so the journal shrinks to zero bytes while station
    // still holds it open.
    EXPECT_EQ(std::filesystem::file_size(folder / "journal.jsonl"), 0u);
    EXPECT_EQ(Append(station, 4), 4);
    // The file must start with seq 4's line, so station's append lands at the emptied file's new
    // start.
    EXPECT_EQ(ReadAll(folder / "journal.jsonl").rfind("{\"seq\":4,", 0), 0u);
    EXPECT_EQ(PendingSeqs(sender), (std::vector<std::int64_t>{4}));

    records::Outbox other;
    // A folder that holds one station's records is refused to another station name, and the reason
    // names the holder.
    EXPECT_FALSE(other.Open(dir, "Станция 2", reason));
    EXPECT_EQ(reason, "The outbox " + dir + " holds the records of station Станция 1");
}

TEST(Outbox, OneSenderAtATime) {
    TempFolder top;
    const std::string dir = Utf8(top.Path() / "outbox");
    records::Outbox first;
    records::Outbox second;
    std::string reason;
    ASSERT_TRUE(first.Open(dir, "S", reason)) << reason;
    ASSERT_TRUE(second.Open(dir, "S", reason)) << reason;
    EXPECT_TRUE(first.TrySending());
    // Sending is exclusive across Outbox objects on one folder until ReleaseSending.
    EXPECT_FALSE(second.TrySending());
    first.ReleaseSending();
    EXPECT_TRUE(second.TrySending());
}

TEST(Outbox, NumberLeftUnsettledGoesToTheNextBook) {
    TempFolder top;
    const std::string dir = Utf8(top.Path() / "outbox");
    records::Outbox outbox;
    std::string reason;
    ASSERT_TRUE(outbox.Open(dir, "S", reason)) << reason;
    std::optional<std::int64_t> taken;
    {
        records::LeaseBook book;
        ASSERT_TRUE(book.Open(outbox, reason)) << reason;
        ASSERT_TRUE(book.AddBlock("пул", 1, 10, reason)) << reason;
        taken = book.Take("пул", reason);
        ASSERT_TRUE(taken.has_value()) << reason;
        records::LeaseBook alongside;
        ASSERT_TRUE(alongside.Open(outbox, reason)) << reason;
        // The first book is still alive here, so its taken number is no orphan yet.
        EXPECT_TRUE(alongside.TakeOrphans("пул").empty()) << "its book lives";
    }
    records::LeaseBook next;
    ASSERT_TRUE(next.Open(outbox, reason)) << reason;
    // The first book was destroyed at the closing brace with its number unsettled, so the next
    // book receives exactly that number.
    EXPECT_EQ(next.TakeOrphans("пул"), (std::vector<std::int64_t>{*taken}));
    // Handing back the orphan does not rewind the pool: if 1 was taken, Take now gives 2.
    EXPECT_EQ(next.Take("пул", reason), *taken + 1);
}

}  // namespace
}  // namespace veltra::wine
