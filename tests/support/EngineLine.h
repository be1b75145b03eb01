#pragma once
// A port's line of devices run by the engine in this process, on a thread of
// its own with its own stop, told to a recording front end; and what such a
// line shares with the other ports: its options, its image and its record
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "production/PortLine.h"
#include "production/Verdict.h"
#include "records/LogFile.h"
#include "records/PortLog.h"
#include "rombootloader/FlashingRun.h"
#include "support/RecordingLineOperator.h"

namespace veltra::rom {

// How a chip answered for its ID, by name in the messages of a failed test.
inline void PrintTo(ChipIdReading::Answer answer, std::ostream* out) {
    switch (answer) {
        case ChipIdReading::Answer::NotAsked: *out << "NotAsked"; return;
        case ChipIdReading::Answer::Read: *out << "Read"; return;
        case ChipIdReading::Answer::Refused: *out << "Refused"; return;
    }
    *out << "Answer " << static_cast<int>(answer);
}

}  // namespace veltra::rom

namespace veltra::production {

// Verdicts by name in the messages of a failed test.
inline void PrintTo(Verdict verdict, std::ostream* out) {
    switch (verdict) {
        case Verdict::Succeeded: *out << "Succeeded"; return;
        case Verdict::Failed: *out << "Failed"; return;
        case Verdict::NoConnection: *out << "NoConnection"; return;
        case Verdict::FileProblem: *out << "FileProblem"; return;
        case Verdict::PortProblem: *out << "PortProblem"; return;
    }
    *out << "Verdict " << static_cast<int>(verdict);
}

}  // namespace veltra::production

namespace veltra::testing {

// Generous bound for what must merely come or end, never a measurement.
inline constexpr auto kLinePatience = std::chrono::seconds(60);

inline FirmwareImage ImageOf(const std::string& bytes) {
    FirmwareImage image;
    for (const char byte : bytes) image.bytes.push_back(static_cast<std::uint8_t>(byte));
    return image;
}

// The options, the image and the record file of a line's job, kept together
// for as long as the lines that share them run.
class LineSetup {
public:
    // `log`: the record file, empty for none.
    LineSetup(production::LineOptions options, const std::string& image, const std::string& log = {})
        : options_(std::move(options)), image_(ImageOf(image)) {
        options_.log = log;
        if (log.empty()) return;
        std::string reason;
        EXPECT_TRUE(file_.Open(log, reason)) << reason;
    }

    production::LineJob Job() {
        production::LineJob job{options_, image_, records::FactsOf(image_), {}};
        if (file_.IsOpen()) job.records = {&file_, options_.log, nullptr};
        return job;
    }

private:
    production::LineOptions options_;
    FirmwareImage image_;
    records::LogFile file_;
};

// RunPortLine on a thread of its own, from construction.
class EngineLine {
public:
    EngineLine(production::LineJob job, std::string port, RecordingLineOperator& op)
        : job_(job), op_(op), thread_([this, port = std::move(port)](std::stop_token stop) {
              result_ = production::RunPortLine(job_, port, op_, stop);
          }) {}

    void RequestStop() { thread_.request_stop(); }
    // Waits for the line to end by itself or by a stop asked for already;
    // fails the test when it has not ended within a generous bound.
    production::PortLineResult Finish() {
        const bool ended = op_.WaitForStart("ended: ", 1, kLinePatience);
        EXPECT_TRUE(ended) << "the line did not end";
        if (!ended) thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    production::LineJob job_;
    RecordingLineOperator& op_;
    production::PortLineResult result_;
    std::jthread thread_;  // last: it runs on the members above
};

// What the line waited for first after the first event that begins with
// `start`; empty while it has waited for nothing since.
inline std::string WaitAfter(const std::vector<std::string>& events, const std::string& start) {
    auto event = std::find_if(events.begin(), events.end(),
                              [&start](const std::string& e) { return e.rfind(start, 0) == 0; });
    if (event == events.end()) return {};
    event = std::find_if(event, events.end(), [](const std::string& e) { return e.rfind("wait: ", 0) == 0; });
    return event == events.end() ? std::string{} : *event;
}

// The events with their times taken out: " in 1.2 s" and " after 0.3 s"
// become " in S s" and " after S s".
inline std::vector<std::string> WithoutTimes(std::vector<std::string> events) {
    static const std::regex times(" (in|after) [0-9]+\\.[0-9] s");
    for (std::string& event : events) event = std::regex_replace(event, times, " $1 S s");
    return events;
}

}  // namespace veltra::testing
