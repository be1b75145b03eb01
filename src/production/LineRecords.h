#pragma once
// Where a line's device records go, opened before any port is: the record
// file, and the factory's shared record with its outbox and sender. A record
// file that cannot be written, an outbox that cannot be made or a database
// that refuses stops the line before a device is touched; a database that
// does not answer does not: the records wait in the outbox.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "database/SharedRecord.h"
#include "production/LineOptions.h"
#include "records/LogFile.h"
#include "records/RecordSinks.h"

namespace veltra::production {

enum class RecordsOpening {
    Ready,
    LogProblem,     // the record file cannot be opened
    OutboxProblem,  // the outbox cannot be made, read or written
    Refused,        // the database answered but refused
    PoolTooWide,    // the pool's numbers do not fit the serial format
};

// How long the end of a line's records waits for those still to be sent.
inline constexpr std::chrono::seconds kSendingPatience{10};

class LineRecords {
public:
    explicit LineRecords(const LineOptions& options);
    LineRecords(const LineRecords&) = delete;
    LineRecords& operator=(const LineRecords&) = delete;

    // Opens what the options name; `problem` says why when not Ready, in
    // the words the operator reads.
    RecordsOpening Open(std::string& problem);
    // Starts sending to the database, when there is one; `changed` is told
    // every new state on the sender's thread.
    void StartSending(std::function<void(const database::SendingState&)> changed);

    const records::RecordSinks& Sinks() const { return sinks_; }
    // The shared record; null without a database.
    database::SharedRecord* Shared() { return shared_ ? &*shared_ : nullptr; }

    // Ends the sending, waiting up to kSendingPatience for what is left.
    // What the operator must read of the records left in the outbox; empty
    // when none is.
    std::string Finish();

private:
    const LineOptions& options_;
    records::LogFile file_;
    std::optional<database::SharedRecord> shared_;
    records::RecordSinks sinks_;
};

}  // namespace veltra::production
