/*
 * Keeps the station's leased serial numbers in one JSON file that every program sharing the outbox
 * folder reads and rewrites. Every edit goes through Change: under the outbox lock it reloads the
 * file, edits a fresh copy and saves it whole, so book_ is only a cache of the last state read.
 * Each open book creates and locks its own holder file; Open judges the other listed holders by
 * their lock files and takes over the numbers of those gone as orphans. mutex_ orders the threads
 * of one program, and numbersCame_ wakes WaitForNumbers when AddBlock or GiveBack succeed here.
 */
#include "records/LeaseBook.h"

#include <algorithm>
#include <limits>
#include <random>

#include "firmware/FileSystem.h"
#include "records/RecordJson.h"

namespace veltra::records {
namespace {

using Json = nlohmann::json;

constexpr char kLeases[] = "leases.json";
// Sixteen hex digits hold exactly the 64 bits of one generator draw in NewHolder.
constexpr std::size_t kHolderDigits = 16;

// A holder's ID names a file: only IDs as NewHolder makes them are ever
// taken for one, whatever the file holds.
bool IsHolderId(const std::string& id) {
    // Only lowercase hex of the full length passes: a 15-digit ID, capital letters or any path
    // characters fail, so HolderPath never builds a name from such text.
    return id.size() == kHolderDigits &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Seeds a fresh 64-bit generator from two random_device values and writes one draw's nibbles
// lowest first: a draw ending in 0xa5 gives an ID starting "5a".
std::string NewHolder() {
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id(kHolderDigits, '0');
    std::uint64_t bits = random();
    for (char& c : id) {
        c = kDigits[bits & 0xF];
        bits >>= 4;
    }
    return id;
}

// Non-negative integers only: a negative or fractional value, or a number written as a string,
// makes Load refuse the file.
bool IsNumber(const Json& value) { return value.is_number_integer() && value.get<std::int64_t>() >= 0; }

std::string PoolText(const std::string& pool) { return "pool \"" + pool + "\""; }

}  // namespace

LeaseBook::~LeaseBook() {
    // Its numbers still taken stay in the file; the next book to open finds
    // this file gone and takes them as orphans.
    holderLock_.Close();
    // holder_ is empty when Open never ran or failed, and then no holder file is removed.
    if (!holder_.empty()) veltra::platform::RemoveQuietly(HolderPath(holder_));
}

std::string LeaseBook::HolderPath(const std::string& holder) const {
    return PathIn(dir_, "holder-" + holder + ".lock");
}

// Starts from an empty Book; a missing file counts as an empty book, so the first Change on a new
// folder begins from nothing.
bool LeaseBook::Load(Book& book, std::string& reason) const {
    book = Book{};
    std::string text;
    std::string why;
    switch (platform::ReadWholeFile(path_, text, why)) {
        case platform::Reading::Missing: return true;
        case platform::Reading::Failed: reason = "The serial numbers in " + path_ + " cannot be read: " + why; return false;
        case platform::Reading::Read: break;
    }
    // Numbers are never guessed: a file that is not as Save writes it is
    // refused whole.
    const std::string damaged = "The serial numbers in " + path_ + " are damaged";
    // With exceptions off, text that is not JSON parses to a discarded value, which is no object
    // and so falls into the damaged case below.
    const Json file = Json::parse(text, nullptr, false);
    if (!file.is_object() || !file.contains("holders") || !file["holders"].is_array() || !file.contains("pools") ||
        !file["pools"].is_array()) {
        reason = damaged;
        return false;
    }
    for (const Json& holder : file["holders"]) {
        if (!holder.is_string()) {
            reason = damaged;
            return false;
        }
        book.holders.push_back(holder.get<std::string>());
    }
    for (const Json& entry : file["pools"]) {
        if (!entry.is_object() || !entry.contains("pool") || !entry["pool"].is_string() || !entry.contains("blocks") ||
            !entry["blocks"].is_array() || !entry.contains("given_back") || !entry["given_back"].is_array() ||
            !entry.contains("taken") || !entry["taken"].is_array()) {
            reason = damaged;
            return false;
        }
        // A pool named twice in the file has its entries merged into one Pool rather than refused.
        Pool& pool = book.pools[entry["pool"].get<std::string>()];
        for (const Json& block : entry["blocks"]) {
            // A block must be a pair with first not above last: [5,3] is refused, [7,7] holds one
            // number.
            if (!block.is_array() || block.size() != 2 || !IsNumber(block[0]) || !IsNumber(block[1]) ||
                block[0].get<std::int64_t>() > block[1].get<std::int64_t>()) {
                reason = damaged;
                return false;
            }
            pool.blocks.emplace_back(block[0].get<std::int64_t>(), block[1].get<std::int64_t>());
        }
        for (const Json& number : entry["given_back"]) {
            if (!IsNumber(number)) {
                reason = damaged;
                return false;
            }
            pool.givenBack.insert(number.get<std::int64_t>());
        }
        for (const Json& taken : entry["taken"]) {
            if (!taken.is_object() || !taken.contains("number") || !IsNumber(taken["number"]) ||
                !taken.contains("holder") || !taken["holder"].is_string()) {
                reason = damaged;
                return false;
            }
            // A number listed twice under taken keeps the later entry's holder.
            pool.taken[taken["number"].get<std::int64_t>()] = taken["holder"].get<std::string>();
        }
    }
    return true;
}

// Pools are written in the map's name order and holders in their stored order.
bool LeaseBook::Save(const Book& book, std::string& reason) {
    nlohmann::ordered_json pools = nlohmann::ordered_json::array();
    for (const auto& [name, pool] : book.pools) {
        // A pool with nothing left in it goes; it comes back with its next block.
        if (pool.blocks.empty() && pool.givenBack.empty() && pool.taken.empty()) continue;
        nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
        for (const auto& [first, last] : pool.blocks) blocks.push_back({first, last});
        nlohmann::ordered_json taken = nlohmann::ordered_json::array();
        for (const auto& [number, holder] : pool.taken) taken.push_back({{"number", number}, {"holder", holder}});
        // The std::set of given-back numbers becomes a JSON array, lowest first.
        pools.push_back({{"pool", name}, {"blocks", blocks}, {"given_back", pool.givenBack}, {"taken", taken}});
    }
    const nlohmann::ordered_json file = {{"holders", book.holders}, {"pools", pools}};
    std::string why;
    if (ReplaceWhole(path_, DumpLine(file), why)) return true;
    reason = "The serial numbers cannot be kept in " + path_ + ": " + why;
    return false;
}

template <typename Edit>
bool LeaseBook::Change(Edit change, std::string& reason) {
    // dir_ is empty before Open and again after a failed Open.
    if (dir_.empty()) {
        reason = "The serial numbers' book is not open";
        return false;
    }
    // The outbox lock spans the read, the edit and the write, so two programs never both edit from
    // the same old file.
    const LockHeld held(lock_);
    if (!held.Held()) {
        reason = "The outbox " + dir_ + " cannot be locked";
        return false;
    }
    Book book;
    if (!Load(book, reason)) return false;
    // book_ gets the file's state before the edit, so Left and WaitForNumbers see it even when the
    // edit or the save fails; it takes the edited book only once that is saved.
    book_ = book;
    if (!change(book, reason)) return false;
    if (!Save(book, reason)) return false;
    book_ = std::move(book);
    return true;
}

// A holder counts as alive while its lock file cannot be locked here; an ID that fails IsHolderId
// or whose file is missing counts as gone.
bool LeaseBook::HolderAlive(const std::string& holder) const {
    if (!IsHolderId(holder)) return false;
    FileLock other;
    std::string reason;
    switch (other.Open(HolderPath(holder), false, reason)) {
        case FileLock::Opening::Missing: return false;
        case FileLock::Opening::Failed: return true;  // not known to be gone: its numbers are left alone
        case FileLock::Opening::Opened: break;
    }
    return !other.TryLock();
}

bool LeaseBook::Open(const Outbox& outbox, std::string& reason) {
    std::lock_guard guard(mutex_);
    // holder_ marks an open book, so a second Open on the same object is refused.
    if (!holder_.empty()) {
        reason = "The serial numbers' book is open already";
        return false;
    }
    if (outbox.Dir().empty()) {
        reason = "The outbox is not open";
        return false;
    }
    dir_ = outbox.Dir();
    path_ = PathIn(dir_, kLeases);
    std::string why;
    const std::string holder = NewHolder();
    // The holder file is created and locked before the book is read; on any failure it is closed
    // and removed and dir_ cleared, leaving the object as it was.
    if (holderLock_.Open(HolderPath(holder), true, why) != FileLock::Opening::Opened || !holderLock_.TryLock() ||
        lock_.Open(PathIn(dir_, kOutboxLock), true, why) != FileLock::Opening::Opened) {
        reason = "The outbox " + dir_ + " cannot be written: " + why;
        holderLock_.Close();
        veltra::platform::RemoveQuietly(HolderPath(holder));
        dir_.clear();
        return false;
    }
    holder_ = holder;
    // Orphans are gathered in a local map and kept only when the whole change is saved, so a
    // failed Open hands out none.
    std::map<std::string, std::vector<std::int64_t>> orphans;
    const bool opened = Change([&](Book& book, std::string&) {
        // This book leads the new list of holders; other holders stay only while alive, and those
        // judged gone are dropped from the list.
        std::vector<std::string> alive{holder_};
        for (const std::string& other : book.holders) {
            if (other == holder_) continue;
            if (HolderAlive(other)) {
                alive.push_back(other);
            } else if (IsHolderId(other)) {
                veltra::platform::RemoveQuietly(HolderPath(other));
            }
        }
        for (auto& [name, pool] : book.pools) {
            // Any number whose taker is not in the alive list, including a taker never listed,
            // becomes this book's: numbers 41 and 42 of pool "A" held by a gone book end up as
            // orphans["A"] = {41, 42}.
            for (auto& [number, taker] : pool.taken) {
                if (std::find(alive.begin(), alive.end(), taker) != alive.end()) continue;
                taker = holder_;
                orphans[name].push_back(number);
            }
        }
        book.holders = std::move(alive);
        return true;
    }, reason);
    if (!opened) {
        holderLock_.Close();
        veltra::platform::RemoveQuietly(HolderPath(holder_));
        holder_.clear();
        dir_.clear();
        return false;
    }
    orphans_ = std::move(orphans);
    return true;
}

bool LeaseBook::AddBlock(const std::string& pool, std::int64_t first, std::int64_t last, std::string& reason) {
    {
        std::lock_guard guard(mutex_);
        if (pool.empty() || !IsUtf8(pool)) {
            reason = "A pool's name must be UTF-8 text, not empty";
            return false;
        }
        // Below the largest number, so that any count of numbers fits.
        if (first < 0 || first > last || last == std::numeric_limits<std::int64_t>::max()) {
            reason = "No block of serial numbers runs from " + std::to_string(first) + " to " + std::to_string(last);
            return false;
        }
        const bool added = Change([&](Book& book, std::string& why) {
            // operator[] creates a pool not seen before; on refusal that empty pool exists only in
            // the unsaved copy.
            Pool& numbers = book.pools[pool];
            const auto within = [&](std::int64_t n) { return n >= first && n <= last; };
            // Two ranges overlap when each starts no later than the other ends: block [10,19] and
            // a new [15,30] overlap, as 10 ≤ 30 and 15 ≤ 19; given-back and taken numbers are
            // checked one by one.
            const bool overlaps =
                std::any_of(numbers.blocks.begin(), numbers.blocks.end(),
                            [&](const auto& block) { return block.first <= last && first <= block.second; }) ||
                std::any_of(numbers.givenBack.begin(), numbers.givenBack.end(), within) ||
                std::any_of(numbers.taken.begin(), numbers.taken.end(), [&](const auto& t) { return within(t.first); });
            if (overlaps) {
                why = "The serial numbers " + std::to_string(first) + " to " + std::to_string(last) + " of " +
                      PoolText(pool) + " overlap numbers the station holds already";
                return false;
            }
            numbers.blocks.emplace_back(first, last);
            return true;
        }, reason);
        if (!added) return false;
    }
    numbersCame_.notify_all();
    return true;
}

// Given-back numbers go first, lowest first from the set; otherwise the front block shrinks from
// its start: [100,102] gives 100 and becomes [101,102], while [102,102] gives 102 and is erased.
std::optional<std::int64_t> LeaseBook::Take(const std::string& pool, std::string& reason) {
    std::lock_guard guard(mutex_);
    std::optional<std::int64_t> number;
    const bool taken = Change([&](Book& book, std::string& why) {
        const auto found = book.pools.find(pool);
        if (found == book.pools.end() || (found->second.givenBack.empty() && found->second.blocks.empty())) {
            why = "No serial numbers are left in " + PoolText(pool);
            return false;
        }
        Pool& numbers = found->second;
        if (!numbers.givenBack.empty()) {
            number = *numbers.givenBack.begin();
            numbers.givenBack.erase(numbers.givenBack.begin());
        } else {
            auto& block = numbers.blocks.front();
            number = block.first;
            if (block.first == block.second) {
                numbers.blocks.erase(numbers.blocks.begin());
            } else {
                ++block.first;
            }
        }
        // The number is marked as this book's in the same save that removes it from the free
        // numbers, so it is never both free and taken in the file.
        numbers.taken[*number] = holder_;
        return true;
    }, reason);
    if (!taken) return std::nullopt;
    return number;
}

// Only a number that this book holds moves back to givenBack; one taken by another book, settled
// already or unknown gets the same refusal.
bool LeaseBook::GiveBack(const std::string& pool, std::int64_t number, std::string& reason) {
    {
        std::lock_guard guard(mutex_);
        const bool given = Change([&](Book& book, std::string& why) {
            const auto found = book.pools.find(pool);
            if (found != book.pools.end()) {
                const auto taken = found->second.taken.find(number);
                if (taken != found->second.taken.end() && taken->second == holder_) {
                    found->second.taken.erase(taken);
                    found->second.givenBack.insert(number);
                    return true;
                }
            }
            why = "Serial number " + std::to_string(number) + " of " + PoolText(pool) + " is not taken here";
            return false;
        }, reason);
        if (!given) return false;
    }
    // Waiters are woken after mutex_ is released, as in AddBlock.
    numbersCame_.notify_all();
    return true;
}

// Unlike GiveBack, the number leaves the pool for good and is never handed out again; nothing
// becomes free, so no waiter is woken.
bool LeaseBook::Settle(const std::string& pool, std::int64_t number, std::string& reason) {
    std::lock_guard guard(mutex_);
    return Change([&](Book& book, std::string& why) {
        const auto found = book.pools.find(pool);
        if (found != book.pools.end()) {
            const auto taken = found->second.taken.find(number);
            if (taken != found->second.taken.end() && taken->second == holder_) {
                found->second.taken.erase(taken);
                return true;
            }
        }
        why = "Serial number " + std::to_string(number) + " of " + PoolText(pool) + " is not taken here";
        return false;
    }, reason);
}

// Counts given-back numbers plus each block's size: blocks [1,10] and [20,20] with two numbers
// given back give 2 + 10 + 1 = 13.
std::int64_t LeaseBook::LeftIn(const Book& book, const std::string& pool) {
    const auto found = book.pools.find(pool);
    if (found == book.pools.end()) return 0;
    auto left = static_cast<std::int64_t>(found->second.givenBack.size());
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    for (const auto& [first, last] : found->second.blocks) {
        // Each block's count fits (its last is below the largest number);
        // their sum is held there.
        const std::int64_t count = last - first + 1;
        // The comparison keeps left + count from overflowing: with left at kMost - 3 and count 5,
        // the result is kMost.
        left = count > kMost - left ? kMost : left + count;
    }
    return left;
}

// Rereads the file when the book is open and the lock is had, else answers from book_; read errors
// go unreported, and a book never opened answers 0 from its empty cache.
std::int64_t LeaseBook::Left(const std::string& pool) const {
    std::lock_guard guard(mutex_);
    if (!dir_.empty()) {
        const LockHeld held(lock_);
        Book book;
        std::string reason;
        if (held.Held() && Load(book, reason)) book_ = std::move(book);
    }
    return LeftIn(book_, pool);
}

// Each pool's orphans are told once, as the entry is erased; in the file they stay taken by this
// book until Settle.
std::vector<std::int64_t> LeaseBook::TakeOrphans(const std::string& pool) {
    std::lock_guard guard(mutex_);
    const auto found = orphans_.find(pool);
    if (found == orphans_.end()) return {};
    std::vector<std::int64_t> numbers = std::move(found->second);
    orphans_.erase(found);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool LeaseBook::WaitForNumbers(const std::string& pool, std::chrono::milliseconds timeout, std::stop_token stop) {
    {
        std::unique_lock lock(mutex_);
        // Judges from book_ as cached, which only this program's calls change; the wait ends on a
        // notify that finds numbers, on stop or on timeout.
        numbersCame_.wait_for(lock, stop, timeout, [&] { return LeftIn(book_, pool) > 0; });
    }
    // Left rereads the file, so numbers added by other programs count here even though they never
    // woke the wait.
    return Left(pool) > 0;
}

}  // namespace veltra::records
