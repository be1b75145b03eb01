#pragma once
// What the terminal shows of the sending of records to the database: a line
// when the database stops or starts taking them, and on a station's screen a
// live line of its own. Told by the sender's thread, shown by the ports'.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "database/SharedRecord.h"
#include "terminal/StationScreen.h"

namespace veltra::terminal {

class RecordsStatus {
public:
    // From any thread: the sending's new state.
    void Update(const database::SendingState& state);
    // The line to show, when the database has stopped or started taking
    // records since the last one shown; nothing otherwise.
    std::optional<std::string> News();
    // Live line `slot` of `screen` shows the state from now on; null: none.
    // The screen must outlive its attachment.
    void AttachScreen(StationScreen* screen, std::size_t slot);

private:
    std::mutex mutex_;
    database::SendingState state_;
    std::string problemShown_;
    StationScreen* screen_ = nullptr;
    std::size_t slot_ = 0;
};

}  // namespace veltra::terminal
