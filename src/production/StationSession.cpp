/*
 * Builds a station for a window in two stages. Open checks the plan; Prepare then opens the
 * records, reads the image, finds the serial number's place, follows the sending state, and builds
 * one view a port before the Station that drives them. After that, Start, Stop, StopAll and
 * Restart pass on to the station, and the window reads the views and the sending state. The
 * records' sender writes the sending state and the window reads it, so both go through
 * sendingMutex_.
 */
#include "production/StationSession.h"

#include <utility>

#include "production/LineImage.h"
#include "records/PortLog.h"

namespace veltra::production {

// Both ways of refusing fill `problem` and return null: the plan's checks open nothing, and a
// session whose Prepare fails is destroyed on return.
std::unique_ptr<StationSession> StationSession::Open(const LineOptions& options, const std::vector<std::string>& ports,
                                                     PlanProblem& problem) {
    if (std::optional<PlanProblem> refused = CheckPlan(options, ports)) {
        problem = *refused;
        return nullptr;
    }
    std::unique_ptr<StationSession> session(new StationSession(options, ports));
    if (!session->Prepare(problem)) return nullptr;
    return session;
}

StationSession::StationSession(const LineOptions& options, std::vector<std::string> ports)
    : options_(options), ports_(std::move(ports)), records_(options_) {}

StationSession::~StationSession() {
    // The lines end before the records they write to.
    station_.reset();
}

bool StationSession::Prepare(PlanProblem& problem) {
    std::string why;
    // Each way the records can refuse is mapped to the field its reason is shown beside.
    switch (records_.Open(why)) {
        case RecordsOpening::Ready: break;
        case RecordsOpening::LogProblem: problem = {PlanField::Records, why}; return false;
        case RecordsOpening::OutboxProblem:
        case RecordsOpening::Refused: problem = {PlanField::Database, why}; return false;
        case RecordsOpening::PoolTooWide: problem = {PlanField::Serial, why}; return false;
    }
    // The box the reading shows becomes the reason beside the file.
    LineView reader(options_.file, options_.eeprom, options_.reconnect);
    std::string shown;
    std::optional<FirmwareImage> image = ReadLineImage(reader, options_.file, options_, shown);
    if (!image) {
        problem = {PlanField::File, shown.empty() ? reader.Shown().note : shown};
        return false;
    }
    image_ = std::move(*image);
    if (options_.GivesSerials()) {
        std::optional<SerialPlace> place = PlaceOfSerial(options_, image_, why);
        if (!place) {
            problem = {PlanField::Serial, why};
            return false;
        }
        place_ = *place;
    }
    // The state is read once before the sender starts, so Sending has a value from the first
    // redraw; the sender then replaces it under the same mutex.
    if (database::SharedRecord* const shared = records_.Shared()) {
        {
            const std::lock_guard lock(sendingMutex_);
            sending_ = shared->State();
        }
        records_.StartSending([this](const database::SendingState& state) {
            const std::lock_guard lock(sendingMutex_);
            sending_ = state;
        });
    }
    std::vector<LineOperator*> ops;
    // One view a port, in the ports' order, so slot n of the station, View(n) and Port(n) are the
    // same port; the station gets plain pointers to views that views_ owns.
    for (std::size_t slot = 0; slot < ports_.size(); ++slot) {
        views_.push_back(std::make_unique<LineView>(options_.file, options_.eeprom, options_.reconnect));
        ops.push_back(views_.back().get());
    }
    const records::RecordSinks& sinks = records_.Sinks();
    // The image's facts are worked out only when some record sink wants them, and the shared
    // record goes into the job only when serial numbers are given.
    const LineJob job{options_, image_, sinks.Any() ? records::FactsOf(image_) : records::ImageFacts{}, sinks,
                      options_.GivesSerials() ? records_.Shared() : nullptr, place_};
    // Runs on the port's own thread when its line ends, and touches only that slot's view.
    station_ = std::make_unique<Station>(job, ports_, std::move(ops), [this](std::size_t slot, const PortLineResult&) {
        views_[slot]->LineOver();
    });
    return true;
}

void StationSession::Start() { station_->Start(); }

void StationSession::Stop(std::size_t slot) { station_->RequestStop(slot); }

void StationSession::StopAll() { station_->RequestStopAll(); }

// Ended is checked first, so a running line's view is never reset.
bool StationSession::Restart(std::size_t slot) {
    if (!station_->Ended(slot)) return false;
    views_.at(slot)->Restart();
    return station_->Restart(slot);
}

bool StationSession::AllEnded() const {
    for (std::size_t slot = 0; slot < ports_.size(); ++slot) {
        if (!station_->Ended(slot)) return false;
    }
    return true;
}

std::optional<database::SendingState> StationSession::Sending() const {
    const std::lock_guard lock(sendingMutex_);
    return sending_;
}

std::string StationSession::FinishRecords() { return records_.Finish(); }

}  // namespace veltra::production
