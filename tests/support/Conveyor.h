#pragma once
// A production line's conveyor for a line of devices driven in this process:
// a fresh device is put on as soon as the line waits for the next one, and
// taken off as soon as its run has ended, until a given number have come. The
// operator that records the line's events moves the conveyor, on the line's
// own thread, so no timing decides which device a probe meets.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Personality.h"
#include "support/LineOfDevices.h"
#include "support/RecordingLineOperator.h"

namespace veltra::testing {

class ConveyorOperator : public RecordingLineOperator {
public:
    using MakeDevice = std::function<std::shared_ptr<sim::Personality>()>;

    ConveyorOperator(std::shared_ptr<LineOfDevices> line, int devices, MakeDevice make)
        : line_(std::move(line)), devices_(devices), make_(std::move(make)) {}

    void ShowWait(production::LineWait what, const std::string& text) override {
        if (what == production::LineWait::Device) PutNext();
        RecordingLineOperator::ShowWait(what, text);
    }
    void DeviceEnded(const production::DeviceEnd& end) override {
        {
            std::lock_guard lock(mutex_);
            line_->Put(nullptr);
            current_.reset();
        }
        RecordingLineOperator::DeviceEnded(end);
    }

    // The devices put on so far, in their order.
    std::vector<std::shared_ptr<sim::Personality>> Placed() const {
        std::lock_guard lock(mutex_);
        return placed_;
    }

private:
    void PutNext() {
        std::lock_guard lock(mutex_);
        if (static_cast<int>(placed_.size()) >= devices_ || current_) return;
        current_ = make_();
        placed_.push_back(current_);
        line_->Put(current_);
    }

    mutable std::mutex mutex_;
    std::shared_ptr<LineOfDevices> line_;
    const int devices_;
    MakeDevice make_;
    std::shared_ptr<sim::Personality> current_;
    std::vector<std::shared_ptr<sim::Personality>> placed_;
};

}  // namespace veltra::testing
