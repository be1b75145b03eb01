/*
 * Keeps the state a front end draws for one port's line and turns the operator calls of the line
 * and its runs into changes to that state. Every change goes through Change, which edits the state
 * under mutex_ and bumps its version. It then calls the registered callback under a second mutex,
 * so readers copy a consistent snapshot with Shown and collect device ends with TakeEnds. The
 * operator calls a run makes (status, progress, boxes, questions) first call Activity, which is
 * how a stop is noticed during flashing; boxes become notes, or are held while a port is awaited.
 */
#include "production/LineView.h"

#include <cstdio>
#include <utility>

#include "production/Words.h"

namespace veltra::production {

using Clock = std::chrono::steady_clock;

// Share of succeeded devices to one decimal, so 3 of 4 gives "75.0 %"; "-" before any device has
// ended.
std::string YieldText(int succeeded, int failed) {
    const int devices = succeeded + failed;
    if (devices <= 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * succeeded / devices);
    return text;
}

LineView::LineView(std::string file, bool eeprom, std::chrono::seconds reconnect)
    : file_(std::move(file)), reconnect_(reconnect), eeprom_(eeprom) {
    shown_.since = Clock::now();
}

LineShown LineView::Shown() const {
    const std::lock_guard lock(mutex_);
    return shown_;
}

std::vector<DeviceEnd> LineView::TakeEnds() {
    const std::lock_guard lock(mutex_);
    // Hands over the ends gathered since the last call and leaves the list empty, so each end is
    // taken once.
    return std::exchange(ends_, {});
}

void LineView::Restart() {
    // Clears what the previous stretch showed but keeps the device number, counts and last end, so
    // numbering and yield go on after a restart.
    Change([](LineShown& shown) {
        shown.phase = LinePhase::Starting;
        shown.over = false;
        shown.doing.clear();
        shown.since = Clock::now();
        shown.until.reset();
        shown.percent = -1;
        shown.stopping = false;
        shown.note.clear();
        shown.problem = false;
    });
}

void LineView::LineOver() {
    Change([](LineShown& shown) { shown.over = true; });
}

void LineView::OnChange(std::function<void()> changed) {
    // Waits for a call in flight: once replaced, the old one is never called.
    const std::lock_guard lock(changedMutex_);
    changed_ = std::move(changed);
}

void LineView::Change(const std::function<void(LineShown&)>& change) {
    {
        const std::lock_guard lock(mutex_);
        change(shown_);
        ++shown_.version;
    }
    // The callback runs after mutex_ is released, so it may call Shown; holding changedMutex_
    // while calling lets OnChange wait out a call in flight.
    const std::lock_guard lock(changedMutex_);
    if (changed_) changed_();
}

void LineView::Note(const std::string& line, bool problem) {
    Change([&](LineShown& shown) {
        shown.note = OneLine(line);
        shown.problem = problem;
    });
}

void LineView::Activity() {
    if (onActivity_) onActivity_();
}

void LineView::Say(const std::string& line) { Note(line, false); }

void LineView::Complain(const std::string& line) { Note(line, true); }

void LineView::ShowWait(LineWait what, const std::string& line) {
    const auto now = Clock::now();
    Change([&](LineShown& shown) {
        shown.phase = LinePhase::Waiting;
        shown.wait = what;
        shown.doing = line;
        shown.since = now;
        shown.until.reset();
        // Only the wait for a port to come back has a deadline: now plus the reconnect time, such
        // as 30 seconds.
        if (what == LineWait::PortGone) shown.until = now + reconnect_;
        shown.percent = -1;
    });
}

void LineView::ShowEnded(const std::string& line) {
    Change([&](LineShown& shown) {
        shown.phase = LinePhase::Ended;
        shown.doing = line;
        shown.since = Clock::now();
        shown.until.reset();
        shown.percent = -1;
        shown.stopping = false;
    });
}

void LineView::SetDevice(int number) {
    Change([number](LineShown& shown) { shown.device = number; });
}

void LineView::DeviceEnded(const DeviceEnd& end) {
    {
        const std::lock_guard lock(mutex_);
        // Each end is queued for TakeEnds as well as counted; any verdict but Succeeded counts as
        // failed.
        ends_.push_back(end);
    }
    Change([&](LineShown& shown) {
        shown.last = end;
        if (end.verdict == Verdict::Succeeded) {
            ++shown.succeeded;
        } else {
            ++shown.failed;
        }
        shown.percent = -1;
    });
}

// A station's lines are lines of devices; a single run has no place here,
// but its end is counted the same way should a front end run one.
void LineView::SingleRunEnded(const DeviceEnd& end) { DeviceEnded(end); }

void LineView::ShowRecords(const std::string& what, std::size_t done, std::size_t total) {
    Activity();
    // A total of zero shows 0 percent; 30 of 120 records gives 25.
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    const std::string words = std::to_string(done) + " of " + std::to_string(total) + " records " + what;
    Change([&](LineShown& shown) {
        shown.phase = LinePhase::Flashing;
        shown.doing = words;
        shown.percent = percent;
    });
}

void LineView::SetEeprom(bool on) { eeprom_ = on; }

void LineView::HoldMessages(bool hold) {
    holding_ = hold;
    // Starting to hold drops boxes kept from an earlier hold; stopping keeps them for
    // ShowHeldMessages.
    if (hold) held_.clear();
}

void LineView::ShowHeldMessages() {
    // Each held box becomes a complaint in turn, and each replaces the note, so the last one is
    // what stays shown.
    for (const std::string& line : held_) Complain(line);
    held_.clear();
}

void LineView::SetOnActivity(std::function<void()> onActivity) { onActivity_ = std::move(onActivity); }

void LineView::StopNoticed(int number) {
    Change([number](LineShown& shown) {
        shown.stopping = true;
        shown.note = "stopping after device " + std::to_string(number);
        shown.problem = false;
    });
}

void LineView::LineBroke(const std::string& what) { Complain(what); }

void LineView::ShowMessage(const Message& message) {
    Activity();
    const std::string line = BoxLine(message);
    if (holding_) {
        held_.push_back(line);
        return;
    }
    Complain(line);
}

bool LineView::AskRetry(const std::string& text) {
    Activity();
    // Nobody stands at the window to answer: the wait the line allowed is over.
    Complain(UnansweredRetry(text));
    return false;
}

std::string LineView::AskOpenFileName(const std::string&, const std::string&) {
    // The operator is never asked: the line's own file is given every time.
    Activity();
    return file_;
}

void LineView::SetStatusLine(const std::string& text) {
    Activity();
    const std::string line = OneLine(text);
    Change([&](LineShown& shown) {
        // The first words of a device's run after the wait for it: it is flashed.
        if (shown.phase == LinePhase::Waiting && shown.wait == LineWait::Device) {
            shown.phase = LinePhase::Flashing;
            shown.since = Clock::now();
            shown.percent = 0;
        }
        // Outside flashing, status text does not replace the words of a wait or an end.
        if (shown.phase == LinePhase::Flashing) shown.doing = line;
    });
}

void LineView::SetFileNameCaption(const std::string&) { Activity(); }
void LineView::SetTrafficLog(const std::string&) { Activity(); }
void LineView::SetReplyBox(const std::string&) { Activity(); }

int LineView::ProgressMaximum() const { return progressMaximum_; }

void LineView::SetProgressMaximum(int maximum) {
    Activity();
    progressMaximum_ = maximum;
}

void LineView::SetProgressValue(int value) {
    Activity();
    // Scaled in 64 bits so that value times 100 cannot overflow an int; 512 of 2048 gives 25.
    const int percent = progressMaximum_ <= 0 ? 0 : static_cast<int>(100LL * value / progressMaximum_);
    {
        // A redraw a percent, not a block; and none while no device is flashed.
        const std::lock_guard lock(mutex_);
        const bool starts = shown_.phase == LinePhase::Waiting && shown_.wait == LineWait::Device;
        if (!starts && (shown_.phase != LinePhase::Flashing || shown_.percent == percent)) return;
    }
    Change([percent](LineShown& shown) {
        // The first progress after the wait for a device also starts the flashing phase and its
        // time.
        if (shown.phase != LinePhase::Flashing) {
            shown.phase = LinePhase::Flashing;
            shown.since = Clock::now();
        }
        shown.percent = percent;
    });
}

// Reports what SetEeprom last set, or the constructor's value before that.
bool LineView::EepromChecked() const { return eeprom_; }

// The hidden option boxes of the service operations; a line leaves them empty.
std::string LineView::OptionText(int) const { return "0"; }

}  // namespace veltra::production
