#pragma once
// A station as a window runs it: the records opened, the image read and
// checked, the serial number's place found, all before any port is opened;
// then a line on every port, each with its own view that the front end
// reads whenever it redraws. The front end's thread starts, stops and reads;
// it never waits on a port.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/SharedRecord.h"
#include "firmware/FirmwareImage.h"
#include "production/DeviceSerials.h"
#include "production/LineOptions.h"
#include "production/LineRecords.h"
#include "production/LineView.h"
#include "production/Station.h"
#include "production/StationPlan.h"

namespace veltra::production {

class StationSession {
public:
    // Everything checked and opened that may refuse before a port is
    // touched: the plan, the record file, the database, the image, the
    // serial number's place. Null, with the problem, when anything refuses.
    // May wait for the database to answer: not for the window's thread.
    static std::unique_ptr<StationSession> Open(const LineOptions& options, const std::vector<std::string>& ports,
                                                PlanProblem& problem);
    // Stops every line and waits for them; the records left are kept in the outbox.
    ~StationSession();
    StationSession(const StationSession&) = delete;
    StationSession& operator=(const StationSession&) = delete;

    // Starts every port's line.
    void Start();
    // Asks a port's line to stop: at once while it waits, after the device
    // it flashes.
    void Stop(std::size_t slot);
    void StopAll();
    // Starts a port's line that has ended once more; false while it runs.
    bool Restart(std::size_t slot);

    std::size_t Size() const { return ports_.size(); }
    const std::string& Port(std::size_t slot) const { return ports_.at(slot); }
    LineView& View(std::size_t slot) { return *views_.at(slot); }
    bool Ended(std::size_t slot) const { return station_->Ended(slot); }
    bool AllEnded() const;
    const LineOptions& Options() const { return options_; }
    // How the sending of records stands; nothing without a database.
    std::optional<database::SendingState> Sending() const;
    // Once every line has ended: the records still to be sent get a last
    // chance (up to kSendingPatience). What the operator must read of those
    // left; empty when none is.
    std::string FinishRecords();

private:
    StationSession(const LineOptions& options, std::vector<std::string> ports);
    bool Prepare(PlanProblem& problem);

    const LineOptions options_;
    const std::vector<std::string> ports_;
    // Before the records: their sender tells these until it stops.
    mutable std::mutex sendingMutex_;
    std::optional<database::SendingState> sending_;
    LineRecords records_;
    FirmwareImage image_;
    SerialPlace place_;
    std::vector<std::unique_ptr<LineView>> views_;
    std::unique_ptr<Station> station_;
};

}  // namespace veltra::production
