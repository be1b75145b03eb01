#pragma once
// A port's line as a window shows it: the operator of the line that keeps
// what the line does now, what its last device came to and its counts, for a
// front end to read whenever it redraws. The line's thread writes; any
// thread reads a copy. Boxes never wait for anyone: they become the line's
// note, as a station at the line has nobody to click them away.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "production/DeviceEnd.h"
#include "production/LineOperator.h"

namespace veltra::production {

enum class LinePhase {
    Starting,  // the port being opened
    Waiting,   // for what `wait` names
    Flashing,  // a device
    Ended,     // the line has ended; `doing` says what it came to
};

struct LineShown {
    LinePhase phase = LinePhase::Starting;
    LineWait wait = LineWait::Device;
    std::string doing;  // the engine's words for what the line does now
    // Since when it does it; with a port gone, until when it is waited for.
    std::chrono::steady_clock::time_point since{};
    std::optional<std::chrono::steady_clock::time_point> until;
    int device = 0;    // the number of the device flashed or waited for
    int percent = -1;  // of the device's run; -1 before it has begun
    std::optional<DeviceEnd> last;  // the device that ended last
    std::string note;     // the last line the engine said or complained
    bool problem = false;  // that line was a complaint
    bool stopping = false;  // a stop was asked while a device is flashed
    // The line's thread is done: the line may be started again. Told after
    // the line has ended, once its station counts it as ended.
    bool over = false;
    int succeeded = 0;
    int failed = 0;
    std::uint64_t version = 0;  // grows with every change
};

// "83.3 %": the share of devices that succeeded; "-" before any device.
std::string YieldText(int succeeded, int failed);

class LineView : public LineOperator {
public:
    // `file`: what the file dialog answers; `eeprom`: the EEPROM box;
    // `reconnect`: how long the line waits for a port that has gone.
    LineView(std::string file, bool eeprom, std::chrono::seconds reconnect);

    // A copy of what the line shows now.
    LineShown Shown() const;
    // The devices that ended since the last call, oldest first.
    std::vector<DeviceEnd> TakeEnds();
    // A new line on the same port: it starts over, keeping its counts and
    // its last device.
    void Restart();
    // Told after every change, on the line's thread: a front end wakes its
    // own thread with it, never draws from it. Once replaced (by an empty
    // one to stop), the old one is not called any more; it must not call
    // OnChange itself.
    void OnChange(std::function<void()> changed);
    // The station has taken the line's end: it may be started again.
    void LineOver();

    void Say(const std::string& line) override;
    void Complain(const std::string& line) override;
    void ShowWait(LineWait what, const std::string& line) override;
    void ShowEnded(const std::string& line) override;
    void SetDevice(int number) override;
    void DeviceEnded(const DeviceEnd& end) override;
    void SingleRunEnded(const DeviceEnd& end) override;
    void ShowRecords(const std::string& what, std::size_t done, std::size_t total) override;
    void SetEeprom(bool on) override;
    void HoldMessages(bool hold) override;
    void ShowHeldMessages() override;
    void SetOnActivity(std::function<void()> onActivity) override;
    void StopNoticed(int number) override;
    void LineBroke(const std::string& what) override;

    void ShowMessage(const Message& message) override;
    bool AskRetry(const std::string& text) override;
    std::string AskOpenFileName(const std::string& title, const std::string& filter) override;
    void SetStatusLine(const std::string& text) override;
    void SetFileNameCaption(const std::string& text) override;
    void SetTrafficLog(const std::string& text) override;
    void SetReplyBox(const std::string& text) override;
    int ProgressMaximum() const override;
    void SetProgressMaximum(int maximum) override;
    void SetProgressValue(int value) override;
    bool EepromChecked() const override;
    std::string OptionText(int box) const override;

private:
    // Changes what is shown under the lock, then tells of it.
    void Change(const std::function<void(LineShown&)>& change);
    void Note(const std::string& line, bool problem);
    void Activity();

    const std::string file_;
    const std::chrono::seconds reconnect_;
    mutable std::mutex mutex_;
    LineShown shown_;
    std::vector<DeviceEnd> ends_;
    std::mutex changedMutex_;  // held while changed_ is called or replaced
    std::function<void()> changed_;
    // The line's thread's own.
    bool eeprom_;
    int progressMaximum_ = 0;
    bool holding_ = false;
    std::vector<std::string> held_;
    std::function<void()> onActivity_;
};

}  // namespace veltra::production
