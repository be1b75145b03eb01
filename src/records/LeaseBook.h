#pragma once
// The serial numbers this station holds, leased from the database in
// blocks, one pool apart from another: which are still to be given, which a
// device has taken and which were handed back. Kept in the station's outbox
// folder in one file, leases.json, replaced whole under the outbox's lock
// at every change: every program of the station that shares the folder takes
// from the one book, and no number goes to two devices. A pool's name may be
// any UTF-8 text; it is only ever written inside the file.
//
// A number a device has taken stays taken until it is settled (recorded in
// the outbox as used or void) or given back (its bytes never left the
// station). A program that ended without either leaves its numbers to the
// next book opened on the folder, as orphans, to be recorded void: nobody
// can tell whether a device got them. Each open book holds a file of its own
// (holder-ID.lock) locked while it lives, by which the others tell that its
// numbers are not orphans.
//
// The disk writes of one Take, GiveBack, Settle or AddBlock: leases.json
// written new under a temporary name (one write, one fsync), renamed over the
// old one, and the folder's fsync.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "records/Outbox.h"
#include "records/OutboxFiles.h"

namespace veltra::records {

class LeaseBook {
public:
    LeaseBook() = default;
    ~LeaseBook();
    LeaseBook(const LeaseBook&) = delete;
    LeaseBook& operator=(const LeaseBook&) = delete;

    // Opens the book of the (open) outbox's folder. The numbers that books
    // gone without settling them had taken become this book's, handed out by
    // TakeOrphans.
    bool Open(const Outbox& outbox, std::string& reason);

    // Numbers first..last of `pool`, leased to this station: given after the
    // pool's earlier blocks. Refused when they overlap numbers the book holds.
    // On the disk before this returns true.
    bool AddBlock(const std::string& pool, std::int64_t first, std::int64_t last, std::string& reason);

    // The next number of `pool` for a device: the lowest number given back,
    // else the next of the blocks in the order they came. Taken on the disk
    // before this returns it. Nothing when none is left (with the reason), or
    // when the book cannot be read or written.
    std::optional<std::int64_t> Take(const std::string& pool, std::string& reason);
    // A number taken here whose bytes never left the station: the next
    // device gets it.
    bool GiveBack(const std::string& pool, std::int64_t number, std::string& reason);
    // A number taken here and recorded in the outbox, used or void: gone from
    // the book.
    bool Settle(const std::string& pool, std::int64_t number, std::string& reason);

    // How many numbers of `pool` are still to be taken, as the file tells now
    // (as last read when it cannot be read).
    std::int64_t Left(const std::string& pool) const;

    // The numbers of `pool` that a book gone without settling them had
    // taken, lowest first: each is told once, and stays taken (by this book)
    // until it is settled.
    std::vector<std::int64_t> TakeOrphans(const std::string& pool);

    // Waits until `pool` has numbers to take, `stop` is requested or
    // `timeout` passes; true when it has. Blocks added or given back through
    // this book end the wait at once; those of other programs are found when
    // it times out.
    bool WaitForNumbers(const std::string& pool, std::chrono::milliseconds timeout, std::stop_token stop);

private:
    struct Pool {
        std::vector<std::pair<std::int64_t, std::int64_t>> blocks;  // not yet taken, in the order leased
        std::set<std::int64_t> givenBack;
        std::map<std::int64_t, std::string> taken;  // the number and the book that took it
    };
    struct Book {
        std::vector<std::string> holders;  // the books opened on the folder, alive or gone
        std::map<std::string, Pool> pools;
    };

    bool Load(Book& book, std::string& reason) const;
    bool Save(const Book& book, std::string& reason);
    // Under the outbox's lock: the file read, `change` made to it, the file
    // written again when `change` says true.
    template <typename Edit>
    bool Change(Edit change, std::string& reason);
    bool HolderAlive(const std::string& holder) const;
    std::string HolderPath(const std::string& holder) const;
    static std::int64_t LeftIn(const Book& book, const std::string& pool);

    mutable std::mutex mutex_;
    std::condition_variable_any numbersCame_;
    std::string dir_;
    std::string path_;
    std::string holder_;  // this book's ID
    mutable FileLock lock_;
    FileLock holderLock_;
    mutable Book book_;  // as last read
    std::map<std::string, std::vector<std::int64_t>> orphans_;
};

}  // namespace veltra::records
