#include "database/SharedRecord.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "database/RecordStore.h"
#include "database/Schema.h"
#include "database/SerialPools.h"
#include "records/HostName.h"

namespace veltra::database {
namespace {

using namespace std::chrono_literals;

// libpq waits at least two seconds for an address; a station on the line
// should not wait much longer for a database that is down.
constexpr std::chrono::seconds kConnectTimeout{3};
// Records a round sends at most: one statement, well inside its parameters.
constexpr std::size_t kBatch = 500;
// While nothing new comes, the sender looks again this often: other
// programs sharing the outbox append without waking it.
constexpr std::chrono::milliseconds kIdleLook{1000};

}  // namespace

std::string SendingLine(const SendingState& state) {
    std::string line = state.waiting == 0 ? "records: all sent" : "records: " + std::to_string(state.waiting) + " waiting";
    if (!state.problem.empty()) {
        line += state.reachable ? " (database refused: " : " (database unreachable: ";
        line += state.problem + ")";
    }
    return line;
}

std::chrono::milliseconds RetryPause(int failuresInARow) {
    std::chrono::milliseconds pause = 500ms;
    for (int i = 1; i < failuresInARow && pause < 30s; ++i) pause *= 2;
    return std::min<std::chrono::milliseconds>(pause, 30s);
}

SharedRecord::SharedRecord(SharedRecordSettings settings) : settings_(std::move(settings)) {
    if (settings_.station.empty()) settings_.station = records::HostName();
    if (settings_.outboxDir.empty()) settings_.outboxDir = records::DefaultOutboxDir();
}

SharedRecord::~SharedRecord() {
    StopSender();
    stateChanged_.notify_all();
}

Opening SharedRecord::Open(std::string& problem, std::optional<std::int64_t>& poolLast) {
    if (settings_.station.empty()) {
        problem = "The host has no name to give the station: name it with --station";
        return Opening::OutboxProblem;
    }
    if (settings_.outboxDir.empty()) {
        problem = "There is no folder for the outbox: name one with --outbox";
        return Opening::OutboxProblem;
    }
    std::string reason;
    if (!outbox_.Open(settings_.outboxDir, settings_.station, reason) ||
        (GivesSerials() && !book_.Open(outbox_, reason))) {
        problem = "Cannot use the outbox " + settings_.outboxDir + ": " + reason;
        return Opening::OutboxProblem;
    }
    if (GivesSerials()) VoidOrphans();

    Connection connection;
    Answer answer = Connect(settings_.conninfo, kConnectTimeout, connection);
    if (answer.Ok()) answer = CheckSchema(connection);
    std::int64_t last = 0;
    if (answer.Ok() && GivesSerials()) {
        answer = PoolLast(connection, settings_.serialPool, last);
        if (answer.Ok()) poolLast = last;
    }
    if (answer.outcome == Outcome::Refused) {
        problem = "The database " + MaskedConninfo(settings_.conninfo) + " refused: " + answer.reason;
        return Opening::Refused;
    }
    // A station that the database answers starts with numbers in hand.
    if (answer.Ok() && GivesSerials()) TopUpLease(connection);
    SendingState state = State();
    state.waiting = std::max<std::int64_t>(outbox_.Waiting(), 0);
    if (!answer.Ok()) {
        state.problem = answer.reason;
        state.reachable = false;
    }
    std::lock_guard lock(mutex_);
    state_ = state;
    return Opening::Ready;
}

// A number taken by a run that ended before settling it may have reached a
// device: it is recorded void, never given again.
void SharedRecord::VoidOrphans() {
    for (const std::int64_t number : book_.TakeOrphans(settings_.serialPool)) {
        records::DeviceRecord record;
        record.time = std::chrono::system_clock::now();
        record.operation = settings_.operation;
        record.result = "serial number taken by a run that ended before its device's record";
        record.exit = 3;
        record.serial = records::SerialUse{settings_.serialPool, number, false, false};
        std::string reason;
        std::int64_t seq = 0;
        if (book_.Settle(settings_.serialPool, number, reason)) outbox_.Append(record, seq, reason);
    }
}

void SharedRecord::StartSending(std::function<void(const SendingState&)> changed) {
    changed_ = std::move(changed);
    sender_ = std::jthread([this](std::stop_token stop) { Send(stop); });
}

SendingState SharedRecord::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SharedRecord::SetState(SendingState state) {
    {
        std::lock_guard lock(mutex_);
        if (state == state_) return;
        state_ = state;
    }
    stateChanged_.notify_all();
    if (changed_) changed_(state);
}

void SharedRecord::Unreachable(const Answer& answer) {
    SendingState state = State();
    // The records go on piling up while the database takes none: the count
    // told with the reason is the outbox's, not the one of the last success.
    if (const std::int64_t waiting = outbox_.Waiting(); waiting >= 0) state.waiting = waiting;
    state.problem = answer.reason;
    state.reachable = answer.outcome == Outcome::Refused;
    SetState(state);
}

std::int64_t SharedRecord::Finish(std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    StopSender();
    if (sender_.joinable()) sender_.join();
    // The last records, sent from here, so that the wait ends as soon as
    // they are in; tried again after a pause while the patience lasts.
    Connection connection;
    int failures = 0;
    while (outbox_.Waiting() > 0 && Clock::now() < deadline) {
        Round round = Round::Failed;
        if (!connection.IsOpen()) {
            const Answer answer = Connect(settings_.conninfo, kConnectTimeout, connection);
            if (!answer.Ok()) Unreachable(answer);
        }
        if (connection.IsOpen()) round = SendRound(connection);
        if (round == Round::More) continue;
        // Failed, or another program sends the outbox: a pause before the next look.
        if (outbox_.Waiting() > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            std::this_thread::sleep_for(std::min(RetryPause(round == Round::Failed ? ++failures : 1), std::max(left, 0ms)));
        }
    }
    return std::max<std::int64_t>(outbox_.Waiting(), 0);
}

void SharedRecord::StopSender() {
    sender_.request_stop();
    records::Outbox::WakeWaiters();
}

void SharedRecord::Send(std::stop_token stop) {
    Connection connection;
    int failures = 0;
    while (!stop.stop_requested()) {
        if (!connection.IsOpen()) {
            const Answer answer = Connect(settings_.conninfo, kConnectTimeout, connection);
            if (!answer.Ok()) Unreachable(answer);
        }
        const Round round = connection.IsOpen() ? SendRound(connection) : Round::Failed;
        if (round != Round::Failed) {
            failures = 0;
            if (round == Round::Done) outbox_.WaitForAppend(kIdleLook, stop);
            continue;
        }
        // The database took nothing: the next try after a pause that grows,
        // so that a server coming back is not met by every station at once.
        // Meanwhile the count of what waits follows every new record.
        using Clock = std::chrono::steady_clock;
        const auto retry = Clock::now() + RetryPause(++failures);
        for (auto now = Clock::now(); now < retry && !stop.stop_requested(); now = Clock::now()) {
            outbox_.WaitForAppend(std::chrono::ceil<std::chrono::milliseconds>(retry - now), stop);
            CountWaiting();
        }
    }
}

void SharedRecord::CountWaiting() {
    const std::int64_t waiting = outbox_.Waiting();
    SendingState state = State();
    if (waiting < 0 || waiting == state.waiting) return;
    state.waiting = waiting;
    SetState(state);
}

SharedRecord::Round SharedRecord::SendRound(Connection& connection) {
    if (GivesSerials() && !TopUpLease(connection)) return Round::Failed;
    SendingState state = State();
    state.problem.clear();
    state.reachable = true;
    // Another program sends this outbox: its sender empties it.
    if (!outbox_.TrySending()) {
        state.waiting = std::max<std::int64_t>(outbox_.Waiting(), 0);
        SetState(state);
        return Round::Done;
    }
    std::vector<records::OutboxEntry> entries;
    std::string reason;
    if (!outbox_.Pending(kBatch, entries, reason)) {
        Unreachable(Answer::Refusal("the outbox cannot be read: " + reason));
        return Round::Failed;
    }
    if (!entries.empty()) {
        std::vector<StationRecord> batch;
        batch.reserve(entries.size());
        for (records::OutboxEntry& entry : entries) batch.push_back({entry.seq, std::move(entry.record)});
        const Answer answer = InsertRecords(connection, settings_.station, batch);
        if (!answer.Ok()) {
            if (answer.outcome == Outcome::Unreachable) connection = Connection();
            Unreachable(answer);
            return Round::Failed;
        }
        // Confirmed only now: a crash before this line sends the batch
        // again, and the database keeps each record once.
        if (!outbox_.MarkSent(batch.back().seq, reason)) {
            Unreachable(Answer::Refusal("the outbox cannot be written: " + reason));
            return Round::Failed;
        }
        state.sent += static_cast<std::int64_t>(batch.size());
    }
    state.waiting = std::max<std::int64_t>(outbox_.Waiting(), 0);
    SetState(state);
    return entries.size() == kBatch ? Round::More : Round::Done;
}

// The next block is asked for when a fifth of a lease is left, so that the
// line goes on through a few hours without the database.
bool SharedRecord::TopUpLease(Connection& connection) {
    {
        std::lock_guard lock(mutex_);
        if (poolSpent_) return true;
    }
    if (book_.Left(settings_.serialPool) > settings_.lease / 5) return true;
    const Leasing leasing = TakeLease(connection, settings_.serialPool, settings_.station, settings_.lease);
    if (!leasing.answer.Ok()) {
        if (leasing.answer.outcome == Outcome::Unreachable) connection = Connection();
        Unreachable(leasing.answer);
        return false;
    }
    if (leasing.Spent()) {
        std::lock_guard lock(mutex_);
        poolSpent_ = true;
        return true;
    }
    std::string reason;
    // Leased in the database but not kept here: those numbers stay leased
    // and unused, never given to two devices.
    if (!book_.AddBlock(settings_.serialPool, leasing.lease->first, leasing.lease->last, reason)) {
        Unreachable(Answer::Refusal("the lease book cannot be written: " + reason));
        return false;
    }
    return true;
}

std::int64_t SharedRecord::SendAll(std::string& problem) {
    Connection connection;
    Answer answer = Connect(settings_.conninfo, kConnectTimeout, connection);
    Round round = Round::Failed;
    if (answer.Ok()) {
        do {
            round = SendRound(connection);
        } while (round == Round::More);
    } else {
        Unreachable(answer);
    }
    const SendingState state = State();
    if (state.waiting == 0) return 0;
    if (round == Round::Failed) {
        problem = (state.reachable ? "the database refused: " : "the database cannot be reached: ") + state.problem;
    } else {
        problem = "another program is sending the outbox " + settings_.outboxDir;
    }
    return state.waiting;
}

std::optional<std::int64_t> SharedRecord::TakeNumber(std::stop_token stop,
                                                     const std::function<void(const std::string&)>& waiting,
                                                     std::string& problem) {
    std::string told;
    for (;;) {
        std::string reason;
        if (const std::optional<std::int64_t> number = book_.Take(settings_.serialPool, reason)) return number;
        if (book_.Left(settings_.serialPool) > 0) {
            // Numbers are there, but the book could not be written.
            problem = "Cannot take a serial number from the outbox " + settings_.outboxDir + ": " + reason;
            return std::nullopt;
        }
        std::string why = "waiting for serial numbers";
        {
            std::lock_guard lock(mutex_);
            if (poolSpent_) {
                why += ": the pool " + settings_.serialPool + " is spent";
            } else if (!state_.problem.empty()) {
                why += state_.reachable ? ": database refused" : ": database unreachable";
            }
        }
        if (why != told && waiting) waiting(why);
        told = why;
        if (stop.stop_requested()) return std::nullopt;
        book_.WaitForNumbers(settings_.serialPool, kIdleLook, stop);
        if (stop.stop_requested()) return std::nullopt;
    }
}

void SharedRecord::GiveBack(std::int64_t number) {
    std::string reason;
    // A number that cannot be handed back stays taken: the next run records
    // it void, which loses a number but never gives one twice.
    book_.GiveBack(settings_.serialPool, number, reason);
}

bool SharedRecord::Settle(std::int64_t number, std::string& problem) {
    std::string reason;
    if (book_.Settle(settings_.serialPool, number, reason)) return true;
    problem = "Cannot settle serial number " + std::to_string(number) + " in the outbox " + settings_.outboxDir +
              ": " + reason;
    return false;
}

std::optional<std::int64_t> SharedRecord::UsedNumberOf(const std::string& chipIdHex) {
    if (chipIdHex.empty()) return std::nullopt;
    // This station's own records that the database has not yet confirmed.
    std::vector<records::OutboxEntry> entries;
    std::string reason;
    if (outbox_.Pending(static_cast<std::size_t>(-1), entries, reason)) {
        for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
            const records::DeviceRecord& record = entry->record;
            if (record.serial && record.serial->used && record.serial->pool == settings_.serialPool &&
                record.chipId && *record.chipId == chipIdHex) {
                return record.serial->number;
            }
        }
    }
    std::lock_guard lock(lookupMutex_);
    if (!lookup_.IsOpen() && !Connect(settings_.conninfo, kConnectTimeout, lookup_).Ok()) return std::nullopt;
    std::optional<std::int64_t> serial;
    const Answer answer = UsedSerialOfChip(lookup_, settings_.serialPool, chipIdHex, serial);
    if (answer.outcome == Outcome::Unreachable) lookup_ = Connection();
    return answer.Ok() ? serial : std::nullopt;
}

}  // namespace veltra::database
