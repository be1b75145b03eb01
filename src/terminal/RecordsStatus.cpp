#include "terminal/RecordsStatus.h"

namespace veltra::terminal {

void RecordsStatus::Update(const database::SendingState& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    if (screen_ == nullptr) return;
    const std::string line = database::SendingLine(state);
    if (screen_->RedrawsInPlace()) {
        screen_->Live(slot_, line);
    } else if (state.problem != problemShown_) {
        // Off a terminal, a line only when the database stops or starts
        // taking records: one line a record would drown the devices' lines.
        problemShown_ = state.problem;
        screen_->Line(slot_, false, line);
    }
}

std::optional<std::string> RecordsStatus::News() {
    std::lock_guard lock(mutex_);
    if (state_.problem == problemShown_) return std::nullopt;
    problemShown_ = state_.problem;
    return database::SendingLine(state_);
}

void RecordsStatus::AttachScreen(StationScreen* screen, std::size_t slot) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
    slot_ = slot;
}

}  // namespace veltra::terminal
