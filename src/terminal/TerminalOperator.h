#pragma once
// The operator of veltra-load: what the window shows, written to a terminal
// or a pipe. Boxes go to standard error as one line each; the status lines,
// the progress line and (with --verbose) the traffic boxes to standard output.
// The questions are answered without asking: the file dialog with the FILE of
// the command line, "keep waiting?" with no.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "production/LineOperator.h"
#include "production/Words.h"
#include "terminal/CommandLine.h"
#include "terminal/RecordsStatus.h"
#include "terminal/StationScreen.h"

namespace veltra::terminal {

using production::OneLine;

class TerminalOperator : public production::LineOperator {
public:
    // `terminal`: standard output is a terminal, where the progress line is
    // redrawn in place; elsewhere there is no progress line and no '\r'.
    TerminalOperator(std::ostream& out, std::ostream& err, bool terminal, Verbosity verbosity);
    // The operator of one port of a run on several: its lines go through
    // `screen` as port `slot`'s, its progress and waits to the port's live line.
    TerminalOperator(StationScreen& screen, std::size_t slot, Verbosity verbosity);

    // What the file dialog answers.
    void SetFileAnswer(std::string path) { fileAnswer_ = std::move(path); }
    // Whether the core's status lines are printed as they come (as Say does).
    void EchoStatusLines(bool on) { echoStatus_ = on; }
    // A line of the program's own on standard output; none with --quiet.
    void Say(const std::string& line) override;
    // What the program waits for: said as a line, or on a station's screen
    // shown in the port's live line; nothing with --quiet.
    void ShowWait(production::LineWait what, const std::string& line) override;
    // On a station's screen, the port's live line once its line of devices
    // has ended, so that no stale bar stays; nothing elsewhere.
    void ShowEnded(const std::string& line) override;
    // The device the live line of a station's port names: "#N".
    void SetDevice(int number) override { device_ = number; }
    // The device's line: "#1 Successful - 1024 Bytes in 3.4 s".
    void DeviceEnded(const production::DeviceEnd& end) override;
    // The closing line of a run that reached the device: the ROM run's last
    // words; the download's status line with --quiet only, as the others
    // have been echoed as they came.
    void SingleRunEnded(const production::DeviceEnd& end) override;
    // The progress line of a ROM bootloader run; its time counts from the
    // first call with this `what`.
    void ShowRecords(const std::string& what, std::size_t done, std::size_t total) override;
    void SetEeprom(bool on) override { eeprom_ = on; }
    // While held, boxes are kept instead of written to standard error.
    void HoldMessages(bool hold) override;
    void ShowHeldMessages() override;
    void SetOnActivity(std::function<void()> onActivity) override { onActivity_ = std::move(onActivity); }
    void StopNoticed(int number) override;
    // The "^C" of the terminal keeps its line.
    void StoppedWhileWaiting() override { FreshTerminalLine(); }
    void LineBroke(const std::string& what) override;
    // A line that closes what the program was asked to do; also with --quiet.
    void Conclude(const std::string& line);
    // A line on standard error.
    void Complain(const std::string& line) override;
    // On a terminal, starts a new line, so that what the terminal itself
    // wrote there (the "^C" of Ctrl-C) keeps a line of its own.
    void FreshTerminalLine();

    // The sending of records to the database, whose news this operator
    // shows as a line between its own; null: none.
    void WatchRecords(RecordsStatus* status) { records_ = status; }

    // The reply box as it stands, for the test block's closing line.
    const std::string& ReplyBox() const { return lastReply_; }

    void ShowMessage(const Message& message) override;
    bool AskRetry(const std::string& text) override;
    std::string AskOpenFileName(const std::string& title, const std::string& filter) override;
    void SetStatusLine(const std::string& text) override;
    void SetFileNameCaption(const std::string& text) override;
    void SetTrafficLog(const std::string& text) override;
    void SetReplyBox(const std::string& text) override;
    int ProgressMaximum() const override { return progressMaximum_; }
    void SetProgressMaximum(int maximum) override;
    void SetProgressValue(int value) override;
    bool EepromChecked() const override { return eeprom_; }
    std::string OptionText(int) const override { return "0"; }

private:
    void Activity();
    // Ends a progress line that is showing, so that the next text starts on a line of its own.
    void EndProgressLine();
    void Line(std::ostream& stream, const std::string& text);
    // A line of the records' news, when there is any.
    void RecordsNews();
    // Draws `line` over the progress line on screen.
    void DrawProgress(const std::string& line);

    // On a station's screen: the label of the port's live line, "#N ".
    std::string DeviceLabel() const;

    std::ostream& out_;
    std::ostream& err_;
    StationScreen* screen_ = nullptr;  // null for a run on one port, whose lines go to out_ and err_
    std::size_t slot_ = 0;
    int device_ = 0;
    const bool terminal_;
    const Verbosity verbosity_;
    std::string fileAnswer_;
    bool echoStatus_ = false;
    std::function<void()> onActivity_;
    RecordsStatus* records_ = nullptr;

    bool holdMessages_ = false;
    std::vector<std::string> heldMessages_;
    std::string lastReply_;
    bool eeprom_ = false;
    std::string recordsWhat_;
    std::chrono::steady_clock::time_point recordsSince_{};
    std::size_t recordsAtStart_ = 0;
    int progressMaximum_ = 100;  // the window's bar before a file is chosen
    std::chrono::steady_clock::time_point statusSince_ = std::chrono::steady_clock::now();
    std::size_t progressShown_ = 0;  // columns of the progress line on screen; 0 when none is
};

}  // namespace veltra::terminal
