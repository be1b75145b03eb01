#pragma once
// The station's side of the factory's shared record: the outbox every device
// record goes to first, the sender that empties it into the database in the
// background, and the serial numbers leased from the database's pool and kept
// in the outbox's lease book. The line never waits for the database, except
// for a serial number when the station holds none.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "database/Connection.h"
#include "records/LeaseBook.h"
#include "records/Outbox.h"

namespace veltra::database {

struct SharedRecordSettings {
    std::string conninfo;
    std::string station;     // empty: the host's name
    std::string outboxDir;   // empty: records::DefaultOutboxDir()
    std::string serialPool;  // empty: no serial numbers
    std::int64_t lease = 100;
    std::string operation;  // as the records name it, for the records of numbers found orphaned
};

enum class Opening {
    Ready,          // also when the database cannot be reached now: the records wait
    OutboxProblem,  // the outbox cannot be made, read or written: nothing may be done
    Refused,        // the database answered but refused: nothing may be done
};

// How the sending stands.
struct SendingState {
    std::int64_t waiting = 0;  // records in the outbox the database has not confirmed
    std::int64_t sent = 0;     // records this program has seen the database confirm
    // Why the database takes none now, in libpq's words; empty while it does.
    std::string problem;
    bool reachable = true;  // false: the database does not answer; true with a problem: it refuses

    bool operator==(const SendingState&) const = default;
};

// "records: 3 waiting (database unreachable: REASON)", "records: 3 waiting",
// "records: all sent".
std::string SendingLine(const SendingState& state);

// The pause before the sender tries a database that did not answer again:
// doubling from half a second up to 30 s.
std::chrono::milliseconds RetryPause(int failuresInARow);

class SharedRecord {
public:
    explicit SharedRecord(SharedRecordSettings settings);
    ~SharedRecord();  // stops the sender; what waits stays in the outbox
    SharedRecord(const SharedRecord&) = delete;
    SharedRecord& operator=(const SharedRecord&) = delete;

    // Before any port is opened: the outbox opened, the database asked for
    // its tables and, with serial numbers, for the pool (its last number in
    // `poolLast`). A database that does not answer is no problem: Ready, the
    // records wait, `poolLast` stays empty. `problem` says what is wrong.
    Opening Open(std::string& problem, std::optional<std::int64_t>& poolLast);

    records::Outbox& Outbox() { return outbox_; }
    const std::string& Station() const { return settings_.station; }
    const std::string& Conninfo() const { return settings_.conninfo; }

    // Starts the sender; `changed` is told every new state, on the sender's
    // thread.
    void StartSending(std::function<void(const SendingState&)> changed);
    SendingState State() const;
    // Stops the sender, then sends what waits from this thread for up to
    // `patience`. How many records wait after that.
    std::int64_t Finish(std::chrono::milliseconds patience);

    // Sends what waits in the outbox on this thread, batch after batch,
    // until none waits or the database takes no more. How many records wait
    // then, with the reason in `problem` when any do.
    std::int64_t SendAll(std::string& problem);

    // Serial numbers; only with a pool.
    bool GivesSerials() const { return !settings_.serialPool.empty(); }
    const std::string& Pool() const { return settings_.serialPool; }
    // The number of the next device, taken in the lease book. While the book
    // holds none, waits for the sender's next lease, telling `waiting` why
    // (each new text once); nothing when `stop` ends the wait or the book
    // cannot be read or written (then `problem` says why).
    std::optional<std::int64_t> TakeNumber(std::stop_token stop,
                                           const std::function<void(const std::string&)>& waiting,
                                           std::string& problem);
    // A number whose bytes never left the station: the next device gets it.
    void GiveBack(std::int64_t number);
    // A number that reached a device, whose record goes to the outbox now:
    // gone from the book before the record is written, so that a crash
    // between the two leaves it neither given again nor counted twice.
    bool Settle(std::int64_t number, std::string& problem);
    // The number a chip with this ID was given and kept (a rework): from
    // this station's outbox, else from the database when it answers.
    std::optional<std::int64_t> UsedNumberOf(const std::string& chipIdHex);

private:
    void Send(std::stop_token stop);
    // Tells the sender to stop and wakes it from its wait for new records.
    void StopSender();
    // One round of the sender: the lease topped up, what waits sent.
    enum class Round {
        Failed,  // the database took nothing (the reason is in the state)
        Done,    // nothing more waits to be sent by this program
        More,    // a whole batch went, more may wait
    };
    Round SendRound(Connection& connection);
    bool TopUpLease(Connection& connection);
    void SetState(SendingState state);
    void Unreachable(const Answer& answer);
    void CountWaiting();
    void VoidOrphans();

    SharedRecordSettings settings_;
    records::Outbox outbox_;
    records::LeaseBook book_;
    std::function<void(const SendingState&)> changed_;

    mutable std::mutex mutex_;
    std::condition_variable_any stateChanged_;
    SendingState state_;
    bool poolSpent_ = false;

    std::mutex lookupMutex_;
    Connection lookup_;  // the rework's questions, from the ports' threads

    std::jthread sender_;
};

}  // namespace veltra::database
