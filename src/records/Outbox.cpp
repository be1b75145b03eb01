#include "records/Outbox.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string_view>

#include "firmware/FileSystem.h"
#include "records/LogFile.h"
#include "records/RecordJson.h"

namespace veltra::records {
namespace {

using Json = nlohmann::json;

constexpr char kJournal[] = "journal.jsonl";
constexpr char kConfirmed[] = "confirmed.json";
constexpr char kSendingLock[] = "sending.lock";

// The journal is read backwards from its end in pieces that start at this
// size and double: a record's line is far below it.
constexpr std::size_t kBackPiece = 4096;
// And forwards in pieces of this size.
constexpr std::size_t kForwardPiece = 64 * 1024;

// Appends of this program, told to the senders that wait for them.
struct AppendNotice {
    std::mutex mutex;
    std::condition_variable_any appended;
    std::uint64_t count = 0;
};

AppendNotice& Notice() {
    static AppendNotice notice;
    return notice;
}

std::uint64_t AppendsSoFar() {
    AppendNotice& notice = Notice();
    std::lock_guard lock(notice.mutex);
    return notice.count;
}

void TellAppended() {
    AppendNotice& notice = Notice();
    {
        std::lock_guard lock(notice.mutex);
        ++notice.count;
    }
    notice.appended.notify_all();
}

// One line of the journal, of any station.
struct JournalLine {
    std::int64_t seq = 0;
    std::string station;
    DeviceRecord record;
};

// Nothing for a line that is no whole entry: torn by a crash, or damaged.
std::optional<JournalLine> ParseJournalLine(std::string_view text) {
    const Json object = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const auto seq = object.find("seq");
    const auto station = object.find("station");
    if (seq == object.end() || !seq->is_number_integer() || station == object.end() || !station->is_string()) {
        return std::nullopt;
    }
    JournalLine line;
    line.seq = seq->get<std::int64_t>();
    if (line.seq < 1) return std::nullopt;
    line.station = station->get<std::string>();
    std::optional<DeviceRecord> record = RecordOfJson(object);
    if (!record) return std::nullopt;
    line.record = std::move(*record);
    return line;
}

std::string JournalText(std::int64_t seq, const std::string& station, const DeviceRecord& record) {
    nlohmann::ordered_json line = {{"seq", seq}, {"station", station}};
    const nlohmann::ordered_json fields = JsonOf(record);
    for (const auto& field : fields.items()) line[field.key()] = field.value();
    return DumpLine(line);
}

// A line of the journal as a scan meets it: its bytes (without the '\n')
// and where it starts and ends in the file.
struct LineAt {
    std::string_view text;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // just past the line, its '\n' included when it has one
};
// Told each line; true ends the scan.
using LineVisit = std::function<bool(const LineAt& line)>;

bool ReadExactly(std::intptr_t journal, std::uint64_t offset, char* into, std::size_t size, std::string& reason) {
    std::size_t got = 0;
    if (!platform::ReadAt(journal, offset, into, size, got, reason)) return false;
    if (got == size) return true;
    reason = "the journal was cut short while it was read";
    return false;
}

// The lines of the first `length` bytes from the last to the first, the
// bytes after the last '\n' first of all when there are any (a line torn,
// which the next append ends). `endsMidLine` tells whether there are.
bool ScanBack(std::intptr_t journal, std::uint64_t length, bool& endsMidLine, const LineVisit& visit,
              std::string& reason) {
    endsMidLine = false;
    std::string bytes;  // the file's bytes from `start` to `length`
    std::uint64_t start = length;
    std::size_t piece = kBackPiece;
    std::uint64_t end = length;  // the end of the next line to visit
    bool first = true;
    while (length > 0) {
        const auto held = static_cast<std::size_t>(end - start);
        const std::size_t newline = held == 0 ? std::string::npos : bytes.rfind('\n', held - 1);
        if (newline == std::string::npos && start > 0) {
            // The line starts before the bytes read: a piece more.
            const std::uint64_t from = start > piece ? start - piece : 0;
            std::string more(static_cast<std::size_t>(start - from), '\0');
            if (!ReadExactly(journal, from, more.data(), more.size(), reason)) return false;
            bytes.insert(0, more);
            start = from;
            piece *= 2;
            continue;
        }
        const std::uint64_t lineStart = newline == std::string::npos ? 0 : start + newline + 1;
        const std::string_view text(bytes.data() + (lineStart - start), static_cast<std::size_t>(end - lineStart));
        if (first) {
            endsMidLine = !text.empty();
            first = false;
        }
        const bool emptyTail = end == length && text.empty();
        const std::uint64_t lineEnd = end == length ? end : end + 1;
        if (!emptyTail && visit(LineAt{text, lineStart, lineEnd})) return true;
        if (lineStart == 0) return true;
        end = lineStart - 1;
    }
    return true;
}

// The lines from `from` (the start of a line) to `length`, in order; the
// bytes after the last '\n' too, when there are any.
bool ScanForward(std::intptr_t journal, std::uint64_t from, std::uint64_t length, const LineVisit& visit,
                 std::string& reason) {
    std::string bytes;           // read and not yet visited
    std::uint64_t start = from;  // where `bytes` begins in the file
    std::uint64_t read = from;
    while (read < length) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kForwardPiece, length - read));
        const std::size_t had = bytes.size();
        bytes.resize(had + size);
        if (!ReadExactly(journal, read, bytes.data() + had, size, reason)) return false;
        read += size;
        std::size_t lineStart = 0;
        for (std::size_t newline = bytes.find('\n'); newline != std::string::npos;
             newline = bytes.find('\n', lineStart)) {
            const std::string_view text(bytes.data() + lineStart, newline - lineStart);
            if (visit(LineAt{text, start + lineStart, start + newline + 1})) return true;
            lineStart = newline + 1;
        }
        bytes.erase(0, lineStart);
        start += lineStart;
    }
    if (!bytes.empty()) visit(LineAt{bytes, start, length});
    return true;
}

}  // namespace

Outbox::~Outbox() { Close(); }

void Outbox::Close() {
    sending_.Close();
    lock_.Close();
    if (journal_ != -1) platform::CloseLog(journal_);
    journal_ = -1;
    dir_.clear();
    station_.clear();
    marks_[0] = marks_[1] = Mark{};
}

std::optional<std::string> StationOfOutbox(const std::string& dir, std::string& reason) {
    reason.clear();
    std::string text;
    std::string why;
    switch (platform::ReadWholeFile(PathIn(dir, kConfirmed), text, why)) {
        case platform::Reading::Missing: return std::nullopt;
        case platform::Reading::Failed:
            reason = "The outbox " + dir + " cannot be read: " + why;
            return std::nullopt;
        case platform::Reading::Read: break;
    }
    const Json state = Json::parse(text, nullptr, false);
    const auto name = state.is_object() ? state.find("station") : state.end();
    if (name == state.end() || !name->is_string()) {
        reason = "The outbox " + dir + " cannot be read: its " + kConfirmed + " is damaged";
        return std::nullopt;
    }
    return name->get<std::string>();
}

bool Outbox::Open(const std::string& dir, const std::string& station, std::string& reason) {
    std::lock_guard guard(mutex_);
    Close();
    if (dir.empty()) {
        reason = "No folder is named for the outbox";
        return false;
    }
    // The station's name is compared with the one in the folder: a name the
    // files cannot hold exactly would never match again.
    if (station.empty() || !IsUtf8(station)) {
        reason = "The station's name must be UTF-8 text, not empty";
        return false;
    }
    const std::string cannotWrite = "The outbox " + dir + " cannot be written: ";
    std::string why;
    if (!platform::MakeFolders(dir, why)) {
        reason = "The outbox " + dir + " cannot be made: " + why;
        return false;
    }
    if (lock_.Open(PathIn(dir, kOutboxLock), true, why) != FileLock::Opening::Opened) {
        reason = cannotWrite + why;
        return false;
    }
    const LockHeld held(lock_);
    if (!held.Held()) {
        reason = "The outbox " + dir + " cannot be locked";
        Close();
        return false;
    }
    dir_ = dir;
    station_ = station;
    journalPath_ = PathIn(dir, kJournal);
    confirmedPath_ = PathIn(dir, kConfirmed);
    journal_ = platform::OpenForAppending(journalPath_, why);
    if (journal_ == -1) {
        reason = cannotWrite + why;
        Close();
        return false;
    }

    std::string text;
    std::optional<std::string> holder;  // the station whose records the folder holds
    switch (platform::ReadWholeFile(confirmedPath_, text, why)) {
        case platform::Reading::Read: {
            const Json state = Json::parse(text, nullptr, false);
            const auto name = state.is_object() ? state.find("station") : state.end();
            if (name == state.end() || !name->is_string()) {
                reason = "The outbox " + dir + " cannot be read: its " + kConfirmed + " is damaged";
                Close();
                return false;
            }
            holder = name->get<std::string>();
            break;
        }
        case platform::Reading::Missing: {
            // A new folder, or one whose journal outlived the file: the
            // journal's last entry tells whose it is.
            std::uint64_t length = 0;
            bool endsMidLine = false;
            const bool scanned = platform::FileLength(journal_, length, why) &&
                                 ScanBack(journal_, length, endsMidLine, [&](const LineAt& line) {
                                     std::optional<JournalLine> entry = ParseJournalLine(line.text);
                                     if (entry) holder = entry->station;
                                     return entry.has_value();
                                 }, why);
            if (!scanned) {
                reason = "The outbox " + dir + " cannot be read: " + why;
                Close();
                return false;
            }
            if (holder && *holder != station) break;
            if (!WriteConfirmed(0, why)) {
                reason = cannotWrite + why;
                Close();
                return false;
            }
            break;
        }
        case platform::Reading::Failed:
            reason = "The outbox " + dir + " cannot be read: " + why;
            Close();
            return false;
    }
    if (holder && *holder != station) {
        reason = "The outbox " + dir + " holds the records of station " + *holder;
        Close();
        return false;
    }
    // The names of files made just now survive a power cut too.
    if (!veltra::platform::SyncFolder(dir, why)) {
        reason = cannotWrite + why;
        Close();
        return false;
    }
    appendsSeen_ = AppendsSoFar();
    return true;
}

bool Outbox::CheckOpen(std::string& reason) const {
    if (journal_ != -1) return true;
    reason = "The outbox is not open";
    return false;
}

bool Outbox::ReadTail(Tail& tail, std::string& reason) {
    tail = Tail{};
    if (!platform::FileLength(journal_, tail.length, reason)) return false;
    return ScanBack(journal_, tail.length, tail.endsMidLine, [&](const LineAt& line) {
        const std::optional<JournalLine> entry = ParseJournalLine(line.text);
        if (!entry || entry->station != station_) return false;
        tail.lastSeq = entry->seq;
        return true;
    }, reason);
}

bool Outbox::ReadConfirmed(std::int64_t& confirmed, std::string& reason) {
    confirmed = 0;
    std::string text;
    switch (platform::ReadWholeFile(confirmedPath_, text, reason)) {
        case platform::Reading::Missing: return true;  // removed by hand: nothing confirmed that it knows of
        case platform::Reading::Failed: return false;
        case platform::Reading::Read: break;
    }
    const Json state = Json::parse(text, nullptr, false);
    const auto seq = state.is_object() ? state.find("confirmed") : state.end();
    if (seq == state.end() || !seq->is_number_integer() || seq->get<std::int64_t>() < 0 ||
        state.value("station", std::string{}) != station_) {
        reason = std::string("its ") + kConfirmed + " is damaged";
        return false;
    }
    confirmed = seq->get<std::int64_t>();
    return true;
}

bool Outbox::WriteConfirmed(std::int64_t confirmed, std::string& reason) {
    const nlohmann::ordered_json state = {{"station", station_}, {"confirmed", confirmed}};
    return ReplaceWhole(confirmedPath_, DumpLine(state), reason);
}

bool Outbox::Append(const DeviceRecord& record, std::int64_t& seq, std::string& reason) {
    std::lock_guard guard(mutex_);
    if (!CheckOpen(reason)) return false;
    const std::string cannotWrite = "The outbox " + dir_ + " cannot be written: ";
    const LockHeld held(lock_);
    if (!held.Held()) {
        reason = "The outbox " + dir_ + " cannot be locked";
        return false;
    }
    Tail tail;
    std::int64_t confirmed = 0;
    std::string why;
    if (!ReadTail(tail, why) || !ReadConfirmed(confirmed, why)) {
        reason = "The outbox " + dir_ + " cannot be read: " + why;
        return false;
    }
    // The journal may have been emptied since the last seq was given.
    const std::int64_t next = std::max(tail.lastSeq, confirmed) + 1;
    std::string line = JournalText(next, station_, record);
    // A line that would not read back would take its seq and never be sent.
    if (!ParseJournalLine(line)) {
        reason = "The record cannot be kept in the outbox: it does not read back";
        return false;
    }
    // The torn bytes stay; the '\n' that ends them goes in the same write.
    if (tail.endsMidLine) line.insert(line.begin(), '\n');
    if (!platform::AppendWhole(journal_, line, why) || !platform::FlushToDisk(journal_, why)) {
        reason = cannotWrite + why;
        return false;
    }
    seq = next;
    TellAppended();
    return true;
}

bool Outbox::CollectPending(std::uint64_t from, std::int64_t confirmed, std::size_t max,
                            std::vector<OutboxEntry>& entries, bool& markValid, std::string& reason) {
    std::uint64_t length = 0;
    if (!platform::FileLength(journal_, length, reason)) return false;
    // A mark is good only where a line starts.
    if (from > length) {
        markValid = false;
        return true;
    }
    if (from > 0) {
        char before = 0;
        if (!ReadExactly(journal_, from - 1, &before, 1, reason)) return false;
        if (before != '\n') {
            markValid = false;
            return true;
        }
    }
    bool firstSeen = false;
    const bool scanned = ScanForward(journal_, from, length, [&](const LineAt& line) {
        std::optional<JournalLine> entry = ParseJournalLine(line.text);
        if (!entry || entry->station != station_) return false;
        if (!firstSeen) {
            firstSeen = true;
            if (from > 0 && entry->seq > confirmed + 1) {
                // The journal is another one since the mark was set (it was
                // emptied): the entries wanted may be before this place.
                markValid = false;
                return true;
            }
        }
        if (entry->seq <= confirmed) return false;
        if (entries.empty()) marks_[0] = Mark{line.start, entry->seq};
        entries.push_back(OutboxEntry{entry->seq, std::move(entry->record)});
        if (entries.size() < max) return false;
        marks_[1] = Mark{line.end, entry->seq + 1};
        return true;
    }, reason);
    // Pending reads only when entries wait: none after the mark means they
    // are before it.
    if (scanned && from > 0 && entries.empty()) markValid = false;
    return scanned;
}

bool Outbox::Pending(std::size_t max, std::vector<OutboxEntry>& entries, std::string& reason) {
    entries.clear();
    // Taken before the journal is read: an append after it ends the next wait.
    appendsSeen_ = AppendsSoFar();
    std::lock_guard guard(mutex_);
    if (!CheckOpen(reason)) return false;
    if (max == 0) return true;
    const LockHeld held(lock_);
    if (!held.Held()) {
        reason = "The outbox " + dir_ + " cannot be locked";
        return false;
    }
    Tail tail;
    std::int64_t confirmed = 0;
    std::string why;
    if (!ReadConfirmed(confirmed, why) || !ReadTail(tail, why)) {
        reason = "The outbox " + dir_ + " cannot be read: " + why;
        return false;
    }
    if (tail.lastSeq <= confirmed) return true;
    // Read on from the nearest mark before the first entry wanted; the
    // journal's start when there is none, or when it no longer fits.
    Mark from;
    for (const Mark& mark : marks_) {
        if (mark.seq != 0 && mark.seq <= confirmed + 1 && mark.seq > from.seq) from = mark;
    }
    bool markValid = true;
    if (!CollectPending(from.offset, confirmed, max, entries, markValid, why)) {
        reason = "The outbox " + dir_ + " cannot be read: " + why;
        return false;
    }
    if (markValid) return true;
    entries.clear();
    marks_[0] = marks_[1] = Mark{};
    if (!CollectPending(0, confirmed, max, entries, markValid, why)) {
        reason = "The outbox " + dir_ + " cannot be read: " + why;
        return false;
    }
    return true;
}

bool Outbox::MarkSent(std::int64_t seq, std::string& reason) {
    std::lock_guard guard(mutex_);
    if (!CheckOpen(reason)) return false;
    if (seq < 1) {
        reason = "Seqs start at 1, not at " + std::to_string(seq);
        return false;
    }
    const LockHeld held(lock_);
    if (!held.Held()) {
        reason = "The outbox " + dir_ + " cannot be locked";
        return false;
    }
    Tail tail;
    std::int64_t confirmed = 0;
    std::string why;
    if (!ReadConfirmed(confirmed, why) || !ReadTail(tail, why)) {
        reason = "The outbox " + dir_ + " cannot be read: " + why;
        return false;
    }
    if (seq <= confirmed) return true;
    if (seq > tail.lastSeq) {
        reason = "The outbox " + dir_ + " holds no seq " + std::to_string(seq) + "; its last is " +
                 std::to_string(std::max(tail.lastSeq, confirmed));
        return false;
    }
    if (!WriteConfirmed(seq, why)) {
        reason = "The outbox " + dir_ + " cannot be written: " + why;
        return false;
    }
    // Only now that the counter is on the disk may the journal go. Emptied
    // in place, not replaced: other programs hold it open for appending, and
    // go on at its new end. Should this fail, it is tried at a later confirm.
    if (seq == tail.lastSeq && tail.length > compactAbove_ && platform::EmptyFile(journalPath_, why)) {
        marks_[0] = marks_[1] = Mark{};
    }
    return true;
}

std::int64_t Outbox::Waiting() {
    std::lock_guard guard(mutex_);
    std::string reason;
    if (!CheckOpen(reason)) return -1;
    const LockHeld held(lock_);
    Tail tail;
    std::int64_t confirmed = 0;
    if (!held.Held() || !ReadConfirmed(confirmed, reason) || !ReadTail(tail, reason)) return -1;
    return std::max<std::int64_t>(tail.lastSeq - confirmed, 0);
}

void Outbox::WaitForAppend(std::chrono::milliseconds timeout, std::stop_token stop) {
    AppendNotice& notice = Notice();
    std::unique_lock lock(notice.mutex);
    const std::uint64_t seen = appendsSeen_;
    // No wait with the stop token itself: leaving it while another thread
    // runs its stop callback waits on a semaphore of the C++ library that
    // MinGW's libstdc++ can leave asleep for good, which hung veltra-load at
    // its end under Wine. WakeWaiters does the callback's work instead.
    notice.appended.wait_for(lock, timeout, [&] { return notice.count != seen || stop.stop_requested(); });
    appendsSeen_ = notice.count;
}

void Outbox::WakeWaiters() {
    AppendNotice& notice = Notice();
    // Under the lock: a waiter is either before its look at the stop token
    // or asleep, never in between.
    std::lock_guard lock(notice.mutex);
    notice.appended.notify_all();
}

bool Outbox::TrySending() {
    std::lock_guard guard(mutex_);
    if (journal_ == -1) return false;
    if (sending_.Locked()) return true;
    std::string reason;
    if (!sending_.IsOpen() && sending_.Open(PathIn(dir_, kSendingLock), true, reason) != FileLock::Opening::Opened) {
        return false;
    }
    return sending_.TryLock();
}

void Outbox::ReleaseSending() {
    std::lock_guard guard(mutex_);
    sending_.Close();
}

void Outbox::CompactAbove(std::uint64_t bytes) {
    std::lock_guard guard(mutex_);
    compactAbove_ = bytes;
}

}  // namespace veltra::records
