/*
 * Carries the engine's questions and reports to a terminal, or to one slot of a station screen.
 * Every line passes through Line. On a screen it goes to the slot, marked as error output when
 * written to err_; otherwise it first ends any progress line, then is written and flushed.
 * Progress is drawn over itself with a carriage return, and progressShown_ holds the width drawn
 * so the next line can clear or end it. Verbosity gates what is said, while Conclude and Complain
 * print even when quiet. Messages, questions and setters first call Activity.
 */
#include "terminal/TerminalOperator.h"

#include <algorithm>

#include "terminal/ProgressLine.h"

namespace veltra::terminal {
TerminalOperator::TerminalOperator(std::ostream& out, std::ostream& err, bool terminal, Verbosity verbosity)
    : out_(out), err_(err), terminal_(terminal), verbosity_(verbosity) {}

// On a screen, the streams are the screen's, and terminal_ follows whether the screen redraws in
// place.
TerminalOperator::TerminalOperator(StationScreen& screen, std::size_t slot, Verbosity verbosity)
    : out_(screen.Out()),
      err_(screen.Err()),
      screen_(&screen),
      slot_(slot),
      terminal_(screen.RedrawsInPlace()),
      verbosity_(verbosity) {}

void TerminalOperator::Say(const std::string& line) {
    // Quiet mutes Say, while Conclude and Complain still print.
    if (verbosity_ != Verbosity::Quiet) Line(out_, line);
}

void TerminalOperator::RecordsNews() {
    if (records_ == nullptr || verbosity_ == Verbosity::Quiet) return;
    // Acts only once WatchRecords has set records_; News gives a line only when the database's
    // taking of records changed since the last line shown.
    if (const std::optional<std::string> news = records_->News()) Say(*news);
}

void TerminalOperator::ShowWait(production::LineWait, const std::string& line) {
    if (verbosity_ == Verbosity::Quiet) return;
    RecordsNews();
    // A redrawing screen gets a live line headed by the device label; otherwise the wait is said
    // as a plain line.
    if (screen_ != nullptr && terminal_) {
        screen_->Live(slot_, DeviceLabel() + line);
    } else {
        Say(line);
    }
}

void TerminalOperator::ShowEnded(const std::string& line) {
    // --quiet draws no live lines at all.
    if (screen_ != nullptr && verbosity_ != Verbosity::Quiet) screen_->Live(slot_, line);
}

std::string TerminalOperator::DeviceLabel() const {
    // Appended piece by piece: GCC 12 at -O3 takes a chain of concatenations
    // here for overlapping copies (-Wrestrict).
    std::string label = "#";
    // With device_ at 12, the label is "#12 ".
    label += std::to_string(device_);
    label += ' ';
    return label;
}

void TerminalOperator::Conclude(const std::string& line) { Line(out_, line); }

void TerminalOperator::DeviceEnded(const production::DeviceEnd& end) {
    Conclude(production::DeviceLine(end));
    RecordsNews();
}

void TerminalOperator::SingleRunEnded(const production::DeviceEnd& end) {
    // Skipped for a run ended before the line, and when echoed status lines are being said.
    if (end.beforeTheLine || (echoStatus_ && verbosity_ != Verbosity::Quiet)) return;
    Conclude(OneLine(end.closing));
}

void TerminalOperator::StopNoticed(int number) {
    Complain("Interrupted: stopping after device " + std::to_string(number) + " (interrupt again to end at once)");
}

void TerminalOperator::LineBroke(const std::string& what) { Complain("veltra-load: " + what); }

void TerminalOperator::Complain(const std::string& line) { Line(err_, line); }

void TerminalOperator::FreshTerminalLine() {
    // A station's screen draws its live lines over what the terminal wrote.
    if (terminal_ && screen_ == nullptr) Line(out_, "");
}

void TerminalOperator::Line(std::ostream& stream, const std::string& text) {
    if (screen_ != nullptr) {
        // The error flag comes from which stream was passed, compared with err_ by address.
        screen_->Line(slot_, &stream == &err_, text);
        return;
    }
    // Any progress line is ended first, so the text starts on a line of its own.
    EndProgressLine();
    stream << text << '\n';
    stream.flush();
}

void TerminalOperator::EndProgressLine() {
    // Nothing was drawn since the last end, so no newline is added.
    if (progressShown_ == 0) return;
    out_ << '\n';
    out_.flush();
    progressShown_ = 0;
}

void TerminalOperator::Activity() {
    if (onActivity_) onActivity_();
}

void TerminalOperator::ShowMessage(const Message& message) {
    Activity();
    const std::string line = production::BoxLine(message);
    // While held, lines wait in order until ShowHeldMessages complains of them; HoldMessages(true)
    // drops any still held.
    if (holdMessages_) {
        heldMessages_.push_back(line);
        return;
    }
    Complain(line);
}

void TerminalOperator::HoldMessages(bool hold) {
    holdMessages_ = hold;
    if (hold) heldMessages_.clear();
}

void TerminalOperator::ShowHeldMessages() {
    for (const std::string& line : heldMessages_) Complain(line);
    heldMessages_.clear();
}

bool TerminalOperator::AskRetry(const std::string& text) {
    Activity();
    // A script cannot answer: the wait the command line allowed is over.
    Complain(production::UnansweredRetry(text));
    // No retry is ever taken: every retry question is answered no.
    return false;
}

std::string TerminalOperator::AskOpenFileName(const std::string&, const std::string&) {
    Activity();
    // Returns the text SetFileAnswer gave, whatever title and filter were asked.
    return fileAnswer_;
}

void TerminalOperator::SetStatusLine(const std::string& text) {
    Activity();
    // The rate of the progress line counts from the last status line:
    // "Downloading" comes just before the first block.
    statusSince_ = std::chrono::steady_clock::now();
    if (echoStatus_) Say(OneLine(text));
}

void TerminalOperator::SetFileNameCaption(const std::string&) { Activity(); }

void TerminalOperator::SetTrafficLog(const std::string& text) {
    Activity();
    if (verbosity_ == Verbosity::Verbose) Line(out_, "traffic: " + OneLine(text));
}

void TerminalOperator::SetReplyBox(const std::string& text) {
    Activity();
    lastReply_ = text;
    if (verbosity_ == Verbosity::Verbose) Line(out_, "reply: " + OneLine(text));
}

void TerminalOperator::SetProgressMaximum(int maximum) {
    Activity();
    progressMaximum_ = maximum;
}

void TerminalOperator::SetProgressValue(int value) {
    Activity();
    if (!terminal_ || verbosity_ == Verbosity::Quiet) return;
    // Elapsed time counts from the last status line and is set against the maximum from
    // SetProgressMaximum.
    DrawProgress(ProgressLine(value, progressMaximum_, std::chrono::steady_clock::now() - statusSince_));
}

void TerminalOperator::ShowRecords(const std::string& what, std::size_t done, std::size_t total) {
    Activity();
    const auto now = std::chrono::steady_clock::now();
    // A new kind of records starts a new baseline for both time and count.
    if (what != recordsWhat_) {
        // The finished count of the records written stays on its own line.
        EndProgressLine();
        recordsWhat_ = what;
        recordsSince_ = now;
        recordsAtStart_ = done;
    }
    if (!terminal_ || verbosity_ == Verbosity::Quiet) return;
    // The rate counts from the first record told, whose own time is unknown.
    double secondsLeft = -1.0;
    const double seconds = std::chrono::duration<double>(now - recordsSince_).count();
    if (done > recordsAtStart_ && seconds > 0.0) {
        // Time per record since the baseline, times the records left: 50 records past the baseline
        // in 10 s, with 30 left, gives 6 s.
        secondsLeft = seconds / static_cast<double>(done - recordsAtStart_) * static_cast<double>(total - done);
    }
    DrawProgress(RecordsLine(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total), what, secondsLeft));
}

void TerminalOperator::DrawProgress(const std::string& line) {
    if (screen_ != nullptr) {
        screen_->Live(slot_, DeviceLabel() + line);
        return;
    }
    // Drawn over the one before; spaces clear what a longer one left.
    out_ << '\r' << line;
    // A 60-character line followed by a 55-character one gets 5 spaces.
    if (line.size() < progressShown_) out_ << std::string(progressShown_ - line.size(), ' ');
    out_.flush();
    // At least 1, so even an empty line drawn counts as shown and EndProgressLine ends it.
    progressShown_ = std::max<std::size_t>(line.size(), 1);
}

}  // namespace veltra::terminal
