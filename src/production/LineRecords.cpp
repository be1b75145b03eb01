/*
 * Opens a line's record destinations in order: the log file first, then the shared database
 * record. Opening the shared record also reports the top of the serial pool, which is checked
 * against the serial format. Sinks gathers the open log file and, once the database is ready, its
 * outbox. StartSending and Finish only act when a shared record was opened, and Finish reports
 * what is left unsent.
 */
#include "production/LineRecords.h"

#include <utility>

#include "firmware/SerialStamp.h"

namespace veltra::production {

namespace {

database::SharedRecordSettings SharedRecordOf(const LineOptions& options) {
    return {options.db,         options.station,     options.outbox,
            options.serialPool, options.serialLease, OperationName(options.operation)};
}

}  // namespace

LineRecords::LineRecords(const LineOptions& options) : options_(options) {}

RecordsOpening LineRecords::Open(std::string& problem) {
    if (!options_.log.empty()) {
        std::string reason;
        if (!file_.Open(options_.log, reason)) {
            problem = "Cannot open the log file " + options_.log + ": " + reason;
            return RecordsOpening::LogProblem;
        }
        // The outbox sink stays null here and is filled in only when the shared record opens and
        // its pool fits.
        sinks_ = {&file_, options_.log, nullptr};
    }
    if (!options_.SharedRecord()) return RecordsOpening::Ready;
    shared_.emplace(SharedRecordOf(options_));
    std::optional<std::int64_t> poolLast;
    switch (shared_->Open(problem, poolLast)) {
        case database::Opening::Ready: break;
        case database::Opening::OutboxProblem: return RecordsOpening::OutboxProblem;
        case database::Opening::Refused: return RecordsOpening::Refused;
    }
    // Refused before any device is touched: the message says the pool reaches a number that the
    // chosen serial format cannot hold.
    if (poolLast && !Fits(options_.serialFormat, *poolLast)) {
        problem = "the pool " + options_.serialPool + " goes up to " + std::to_string(*poolLast) +
                  ", which --serial-format does not hold";
        return RecordsOpening::PoolTooWide;
    }
    sinks_.outbox = &shared_->Outbox();
    return RecordsOpening::Ready;
}

void LineRecords::StartSending(std::function<void(const database::SendingState&)> changed) {
    if (shared_) shared_->StartSending(std::move(changed));
}

std::string LineRecords::Finish() {
    if (!shared_) return {};
    // The number of records still unsent after waiting up to kSendingPatience; zero leaves nothing
    // for the operator to read.
    const std::int64_t waiting = shared_->Finish(kSendingPatience);
    if (waiting == 0) return {};
    // The records the database has not yet taken go with the next run.
    return std::to_string(waiting) + (waiting == 1 ? " record waits" : " records wait") + " in the outbox " +
           shared_->Outbox().Dir() + " (" + database::SendingLine(shared_->State()) +
           "): they go with the next run, or with veltra-records ship";
}

}  // namespace veltra::production
