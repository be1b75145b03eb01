#pragma once
// A station: a line of devices on each of several ports, all flashed at once.
// Each port's line runs on a thread of its own, with its own port, request
// buffer, operator and stop, so that a refusal, a silent device, a lost port
// or a stop on one never holds up the others; the front end's thread only
// starts, stops and reads.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "production/LineOperator.h"
#include "production/PortLine.h"

namespace veltra::production {

class Station {
public:
    // Told on the port's own thread once its line has ended, with its result.
    using LineEnded = std::function<void(std::size_t slot, const PortLineResult& result)>;

    // A line on each of `ports`, told to `ops` (one a port, in the same
    // order, each outliving the station), sharing `job`. Nothing runs before
    // Start.
    Station(LineJob job, std::vector<std::string> ports, std::vector<LineOperator*> ops, LineEnded lineEnded = {});
    // Stops every line and waits for them.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Starts every port's line on its thread.
    void Start();
    // Asks one port's line to stop: at once while it waits, after the device
    // it flashes. Returns at once.
    void RequestStop(std::size_t slot);
    void RequestStopAll();
    // Starts the line of a port whose line has ended once more, on a thread
    // of its own; its counts and device numbers go on from the line before. False while that
    // line still runs, or before Start.
    bool Restart(std::size_t slot);
    // Waits until every line has ended.
    void Wait();
    bool Ended(std::size_t slot) const;

    std::size_t Size() const { return ports_.size(); }
    // What the port's lines came to, every restart's counts added; whole
    // once its line has ended.
    PortLineResult Result(std::size_t slot) const;
    // The counts of every line together.
    LineTally Total() const;
    // The verdict of the failure that came first, on whichever port.
    Verdict FirstFailure() const;

private:
    void RunSlot(std::size_t slot, std::stop_token stop);

    LineJob job_;
    const std::vector<std::string> ports_;
    const std::vector<LineOperator*> ops_;
    LineEnded lineEnded_;
    mutable std::mutex mutex_;
    std::vector<PortLineResult> results_;
    // The port's line has been started again.
    std::vector<bool> restarts_;
    std::vector<bool> ended_;
    std::vector<std::jthread> threads_;
};

}  // namespace veltra::production
