/*
 * Runs one line per port, each on its own jthread with its own operator, and keeps each slot's
 * result, restart flag and ended flag under one mutex. RunSlot snapshots the slot's earlier
 * counts, runs RunPortLine, turns an escaping exception into one failure, stores the result and
 * marks the slot ended before calling lineEnded_. Restart starts an ended slot again on a new
 * thread from those counts. Start must come first: RequestStop and Restart do nothing for slots
 * without threads, and the destructor stops and joins all lines.
 */
#include "production/Station.h"

#include <exception>

namespace veltra::production {

// All three vectors are sized from ports_, and ops_ is indexed by the same slot unchecked, so it
// needs one operator per port.
Station::Station(LineJob job, std::vector<std::string> ports, std::vector<LineOperator*> ops, LineEnded lineEnded)
    : job_(std::move(job)),
      ports_(std::move(ports)),
      ops_(std::move(ops)),
      lineEnded_(std::move(lineEnded)),
      results_(ports_.size()),
      restarts_(ports_.size(), false),
      ended_(ports_.size(), false) {}

// Stop is requested before joining so that waiting lines return instead of running on.
Station::~Station() {
    RequestStopAll();
    Wait();
}

void Station::Start() {
    for (std::size_t slot = 0; slot < ports_.size(); ++slot) {
        // jthread passes its own stop_token as the first argument, so each line stops on its
        // thread's request.
        threads_.emplace_back([this, slot](std::stop_token stop) { RunSlot(slot, stop); });
    }
}

void Station::RunSlot(std::size_t slot, std::stop_token stop) {
    LineOperator& op = *ops_[slot];
    PortLineResult result;
    // A line started again goes on from the counts of the one before.
    LineTally earlier;
    bool restarted = false;
    {
        // Read under the lock, as a previous thread of this slot may have just written them.
        const std::lock_guard lock(mutex_);
        earlier = results_[slot].tally;
        restarted = restarts_[slot];
    }
    // Nothing a line meets may end the other ports: what escapes it is told
    // and counted as its failure.
    try {
        result = RunPortLine(job_, ports_[slot], op, stop, restarted ? &earlier : nullptr);
    } catch (const std::exception& e) {
        op.LineBroke(e.what());
        // The result is reset, a restarted line keeps its earlier counts, and one failure is added
        // for the broken line.
        result = {};
        if (restarted) result.tally = earlier;
        result.tally.Fail(Verdict::Failed);
    }
    {
        const std::lock_guard lock(mutex_);
        // Once any run of the slot opened its port it stays opened, even when a restart's port
        // will not open.
        result.opened = result.opened || results_[slot].opened;
        results_[slot] = result;
        // Set in the same lock as the result, so a slot seen ended already has its final result.
        ended_[slot] = true;
    }
    // Called outside the lock on the line's thread, so the callback may call back into the
    // station.
    if (lineEnded_) lineEnded_(slot, result);
}

void Station::RequestStop(std::size_t slot) {
    if (slot < threads_.size()) threads_[slot].request_stop();
}

bool Station::Restart(std::size_t slot) {
    if (slot >= threads_.size()) return false;
    {
        const std::lock_guard lock(mutex_);
        // Refuses a line still running; clearing ended_ under the lock makes a second Restart of
        // the same end return false.
        if (!ended_[slot]) return false;
        ended_[slot] = false;
        restarts_[slot] = true;
    }
    // The ended line's thread has nothing left to do but return.
    if (threads_[slot].joinable()) threads_[slot].join();
    // A new jthread brings a fresh stop_token, so a stop asked of the old line does not carry
    // over.
    threads_[slot] = std::jthread([this, slot](std::stop_token stop) { RunSlot(slot, stop); });
    return true;
}

void Station::RequestStopAll() {
    for (std::jthread& thread : threads_) thread.request_stop();
}

void Station::Wait() {
    for (std::jthread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

bool Station::Ended(std::size_t slot) const {
    const std::lock_guard lock(mutex_);
    // at() throws for a slot out of range.
    return ended_.at(slot);
}

PortLineResult Station::Result(std::size_t slot) const {
    const std::lock_guard lock(mutex_);
    return results_.at(slot);
}

LineTally Station::Total() const {
    const std::lock_guard lock(mutex_);
    LineTally total;
    for (const PortLineResult& result : results_) total += result.tally;
    return total;
}

Verdict Station::FirstFailure() const {
    const std::lock_guard lock(mutex_);
    const PortLineResult* first = nullptr;
    for (const PortLineResult& result : results_) {
        // A slot whose first failure is Succeeded never failed.
        if (result.tally.firstFailure == Verdict::Succeeded) continue;
        // The earliest firstFailureAt across slots wins; on a tie the lower slot is kept, since
        // only a strictly earlier time replaces it.
        if (first == nullptr || result.tally.firstFailureAt < first->tally.firstFailureAt) first = &result;
    }
    return first == nullptr ? Verdict::Succeeded : first->tally.firstFailure;
}

}  // namespace veltra::production
