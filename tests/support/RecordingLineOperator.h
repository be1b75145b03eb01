#pragma once
// A fake front end of a port's line: records everything the line and the
// core show, in order, as one list of events, and every device's end as a
// value. The line calls it from its own thread; the test reads it from its
// own, and may wait until an event has come.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "production/LineOperator.h"

namespace veltra::testing {

class RecordingLineOperator : public production::LineOperator {
public:
    // Events as "kind: text", in the order they came: "wait", "say",
    // "complain", "box", "device" (the device line), "ended", "stop noticed",
    // "stopped while waiting", "broke", "single".
    std::vector<std::string> Events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<production::DeviceEnd> Ends() const {
        const std::lock_guard lock(mutex_);
        return ends_;
    }
    bool Has(const std::string& event) const {
        const std::lock_guard lock(mutex_);
        return Count(event) > 0;
    }
    // How many times `event` has come.
    int Times(const std::string& event) const {
        const std::lock_guard lock(mutex_);
        return Count(event);
    }
    // Waits until `event` has come `times` times in all; false when `patience` has passed first.
    bool WaitFor(const std::string& event, int times = 1,
                 std::chrono::milliseconds patience = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return Count(event) >= times; });
    }
    // Waits until `done` holds for the events so far; false when `patience` has passed first.
    bool WaitUntil(const std::function<bool(const std::vector<std::string>& events)>& done,
                   std::chrono::milliseconds patience = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return done(events_); });
    }
    // Waits until an event that begins with `start` ("say: port back as ") has come `times` times in all.
    bool WaitForStart(const std::string& start, int times = 1,
                      std::chrono::milliseconds patience = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return CountStartingLocked(start) >= times; });
    }
    // How many events have begun with `start`.
    int CountStarting(const std::string& start) const {
        const std::lock_guard lock(mutex_);
        return CountStartingLocked(start);
    }
    // Runs `action` (on the line's thread) the first time `event` comes.
    void OnEvent(std::string event, std::function<void()> action) {
        const std::lock_guard lock(mutex_);
        trigger_ = std::move(event);
        action_ = std::move(action);
    }

    void Say(const std::string& line) override { Add("say: " + line); }
    void Complain(const std::string& line) override { Add("complain: " + line); }
    void ShowWait(production::LineWait, const std::string& line) override { Add("wait: " + line); }
    void ShowEnded(const std::string& line) override { Add("ended: " + line); }
    void SetDevice(int) override {}
    void DeviceEnded(const production::DeviceEnd& end) override {
        {
            const std::lock_guard lock(mutex_);
            ends_.push_back(end);
        }
        Add("device: " + production::DeviceLine(end));
    }
    void SingleRunEnded(const production::DeviceEnd& end) override { Add("single: " + end.closing); }
    void ShowRecords(const std::string&, std::size_t, std::size_t) override { Activity(); }
    void SetEeprom(bool on) override { eeprom_ = on; }
    void HoldMessages(bool hold) override {
        const std::lock_guard lock(mutex_);
        hold_ = hold;
        if (hold) held_.clear();
    }
    void ShowHeldMessages() override {
        std::vector<std::string> held;
        {
            const std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (const std::string& text : held) Add("box: " + text);
    }
    void SetOnActivity(std::function<void()> onActivity) override { onActivity_ = std::move(onActivity); }
    void StopNoticed(int number) override { Add("stop noticed: " + std::to_string(number)); }
    void StoppedWhileWaiting() override { Add("stopped while waiting"); }
    void LineBroke(const std::string& what) override { Add("broke: " + what); }

    void ShowMessage(const Message& message) override {
        Activity();
        {
            const std::lock_guard lock(mutex_);
            if (hold_) {
                held_.push_back(message.text);
                return;
            }
        }
        Add("box: " + message.text);
    }
    bool AskRetry(const std::string&) override {
        Activity();
        return false;
    }
    std::string AskOpenFileName(const std::string&, const std::string&) override { return {}; }
    void SetStatusLine(const std::string&) override { Activity(); }
    void SetFileNameCaption(const std::string&) override { Activity(); }
    void SetTrafficLog(const std::string&) override { Activity(); }
    void SetReplyBox(const std::string&) override { Activity(); }
    int ProgressMaximum() const override { return 100; }
    void SetProgressMaximum(int) override { Activity(); }
    void SetProgressValue(int) override { Activity(); }
    bool EepromChecked() const override { return eeprom_; }
    std::string OptionText(int) const override { return "0"; }

private:
    int Count(const std::string& event) const {
        int count = 0;
        for (const std::string& e : events_) count += e == event ? 1 : 0;
        return count;
    }
    int CountStartingLocked(const std::string& start) const {
        int count = 0;
        for (const std::string& e : events_) count += e.rfind(start, 0) == 0 ? 1 : 0;
        return count;
    }
    void Activity() {
        if (onActivity_) onActivity_();
    }
    void Add(const std::string& event) {
        std::function<void()> action;
        {
            const std::lock_guard lock(mutex_);
            events_.push_back(event);
            if (!trigger_.empty() && event == trigger_) {
                action.swap(action_);
                trigger_.clear();
            }
        }
        changed_.notify_all();
        if (action) action();
        Activity();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<production::DeviceEnd> ends_;
    std::string trigger_;
    std::function<void()> action_;
    bool hold_ = false;
    std::vector<std::string> held_;
    std::function<void()> onActivity_;  // set and called on the line's thread only
    bool eeprom_ = false;
};

}  // namespace veltra::testing
