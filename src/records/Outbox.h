#pragma once
// The station's outbox: every device record on its way to the database,
// kept in a folder of the station's own until the database has confirmed
// it, so that a record survives the network, the server and the station
// going down. Each record goes in with the station's next number, its seq
// (1, 2, 3, ... never a gap, kept across runs and across programs that share
// the folder), by which the database tells a record sent twice.
//
// The folder holds:
//   journal.jsonl   one JSON line a record: "seq", "station", then the fields
//                   of JsonLine; only ever appended to, and emptied once every
//                   record in it is confirmed and it has grown large
//   confirmed.json  the station and the last seq the database confirmed;
//                   replaced whole
//   outbox.lock     locked by whoever reads or changes the files of the folder
//   sending.lock    locked by the one program that sends the folder
// and the serial numbers of LeaseBook.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "records/DeviceRecord.h"
#include "records/OutboxFiles.h"

namespace veltra::records {

// The folder the station's outbox is in when none is named: the user's
// state folder ($XDG_STATE_HOME/veltra/outbox, else
// $HOME/.local/state/veltra/outbox; %LOCALAPPDATA%\Boot Loader Veltra\outbox
// on Windows). Empty when the system tells neither.
std::string DefaultOutboxDir();

// The station whose records the outbox folder `dir` holds, as its first
// open wrote it; nothing when the folder holds none yet (`reason` empty) or
// cannot be read (`reason` says why). Nothing is made or changed.
std::optional<std::string> StationOfOutbox(const std::string& dir, std::string& reason);

struct OutboxEntry {
    std::int64_t seq = 0;
    DeviceRecord record;
};

class Outbox {
public:
    Outbox() = default;
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Opens the folder (creating it and its parents) for `station`. A folder
    // that holds another station's records is refused ("The outbox DIR holds
    // the records of station X"), as is one that cannot be made or written:
    // false with the reason.
    bool Open(const std::string& dir, const std::string& station, std::string& reason);
    const std::string& Dir() const { return dir_; }
    const std::string& Station() const { return station_; }

    // Gives the record the station's next seq and appends it; it is on the
    // disk before this returns true. Safe from several threads and from
    // several programs: the folder's lock is held from the look at the last
    // seq to the end of the wait for the disk, so seqs follow the order of
    // the journal, and a crash loses a later line only with every earlier
    // one that was not yet on the disk. A line that a crash or a full disk
    // left torn is ended before the next line and never read; its seq goes
    // to the next record, since it was never returned.
    //
    // The disk writes of one Append: the journal's new line and its new
    // length, under one write() and one fsync() (no file is made, renamed or
    // replaced); confirmed.json and the journal's end are only read.
    bool Append(const DeviceRecord& record, std::int64_t& seq, std::string& reason);

    // The entries not yet confirmed, in seq order, at most `max`.
    bool Pending(std::size_t max, std::vector<OutboxEntry>& entries, std::string& reason);

    // Every entry up to `seq` is confirmed by the database: kept on the disk
    // (confirmed.json written whole under another name, on the disk, renamed
    // over the old one, and the folder's entry on the disk) before this
    // returns true. A seq confirmed already is confirmed again without a
    // write; one past the last appended is refused. Once every entry is
    // confirmed and the journal holds more than CompactAbove() bytes, it is
    // emptied, with the counter kept in confirmed.json.
    bool MarkSent(std::int64_t seq, std::string& reason);

    // How many entries wait to be confirmed; -1 when the folder cannot be read.
    std::int64_t Waiting();

    // Blocks until an entry is appended by this program (through any Outbox)
    // after this object's last Pending or WaitForAppend, until `stop` is
    // requested or until `timeout` passes. An entry appended while the
    // sender was busy with what Pending gave thus ends the next wait at once.
    // Entries that other programs append are found when the wait times out.
    // A stop is seen when the waiter wakes: whoever requests it calls
    // WakeWaiters next.
    void WaitForAppend(std::chrono::milliseconds timeout, std::stop_token stop);
    // Wakes every WaitForAppend of this program to look at its stop token.
    static void WakeWaiters();

    // At most one program sends a folder at a time: true when this object
    // has the folder's sending lock (taken now without waiting, or held
    // already), false when another has it. Held until ReleaseSending or the
    // object's end, and let go by the system when the program ends.
    bool TrySending();
    void ReleaseSending();

    // The size above which a journal whose entries are all confirmed is
    // emptied.
    void CompactAbove(std::uint64_t bytes);
    static constexpr std::uint64_t kCompactAbove = std::uint64_t{1} << 20;

private:
    // Where an entry's line starts in the journal: a place to read on from.
    struct Mark {
        std::uint64_t offset = 0;
        std::int64_t seq = 0;  // 0: none
    };
    struct Tail {
        std::uint64_t length = 0;
        std::int64_t lastSeq = 0;  // 0: no entry
        bool endsMidLine = false;
    };

    void Close();
    bool CheckOpen(std::string& reason) const;
    bool ReadTail(Tail& tail, std::string& reason);
    bool ReadConfirmed(std::int64_t& confirmed, std::string& reason);
    bool WriteConfirmed(std::int64_t confirmed, std::string& reason);
    bool CollectPending(std::uint64_t from, std::int64_t confirmed, std::size_t max, std::vector<OutboxEntry>& entries,
                        bool& markValid, std::string& reason);

    std::mutex mutex_;  // one call at a time on the files; taken before the folder's lock
    std::string dir_;
    std::string station_;
    std::string journalPath_;
    std::string confirmedPath_;
    FileLock lock_;
    FileLock sending_;
    std::intptr_t journal_ = -1;  // a descriptor or a HANDLE, opened for appending and reading
    std::uint64_t compactAbove_ = kCompactAbove;
    // Where Pending read from last, and where it stopped: the next Pending
    // reads on from one of them instead of from the journal's start.
    Mark marks_[2];
    std::atomic<std::uint64_t> appendsSeen_{0};
};

}  // namespace veltra::records
