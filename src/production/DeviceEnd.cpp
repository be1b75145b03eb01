/*
 * Turns a device's end and a line's tally into the text lines the front ends show, and keeps a
 * line's counts. DeviceLine joins the number, closing text, elapsed time, chip ID and serial
 * number into one line. LineTally::Count sends each failing verdict to Fail, which keeps only the
 * first failure and when it came. operator+= merges the counts of several lines without their
 * failures.
 */
#include "production/DeviceEnd.h"

#include "production/Words.h"

namespace veltra::production {
namespace {

// The singular word is used only for exactly 1: 0 gives "0 devices", 1 gives "1 device" and 2
// gives "2 devices".
std::string Counted(int count, const char* one, const char* many) {
    return std::to_string(count) + (count == 1 ? one : many);
}

}  // namespace

std::string DeviceLine(const DeviceEnd& end) {
    // Appended piece by piece: GCC 12 at -O3 takes a chain of concatenations
    // here for overlapping copies (-Wrestrict).
    std::string line = "#";
    line += std::to_string(end.number);
    line += ' ';
    line += OneLine(end.closing);
    line += " in ";
    line += SecondsText(end.elapsed);
    if (end.chipId.answer != rom::ChipIdReading::Answer::NotAsked) {
        line += ", chip ID ";
        line += end.chipId.answer == rom::ChipIdReading::Answer::Read ? LowerHex(end.chipId.bytes) : "unreadable";
    }
    if (end.serial) {
        line += end.serial->used ? ", serial " : ", serial void ";
        line += std::to_string(end.serial->number);
        if (end.serial->rework) line += " (rework)";
    }
    return line;
}

std::string ChipIdHex(const rom::ChipIdReading& chipId) {
    return chipId.answer == rom::ChipIdReading::Answer::Read ? LowerHex(chipId.bytes) : std::string{};
}

std::string ChipIdReason(const rom::ChipIdReading& chipId) {
    return chipId.answer == rom::ChipIdReading::Answer::Refused ? "chip ID unreadable" : "";
}

void LineTally::Count(Verdict verdict) {
    ++devices;
    if (verdict == Verdict::Succeeded) {
        ++succeeded;
    } else {
        ++failed;
        Fail(verdict);
    }
}

void LineTally::Fail(Verdict verdict) {
    // Succeeded is the "no failure yet" mark. So a failure already kept, or a Succeeded verdict,
    // leaves the first failure and its time unchanged, and the earliest failing call wins.
    if (firstFailure != Verdict::Succeeded || verdict == Verdict::Succeeded) return;
    firstFailure = verdict;
    firstFailureAt = std::chrono::steady_clock::now();
}

LineTally& LineTally::operator+=(const LineTally& other) {
    devices += other.devices;
    succeeded += other.succeeded;
    failed += other.failed;
    reconnects += other.reconnects;
    return *this;
}

std::string TallyLine(const LineTally& tally) {
    std::string line = Counted(tally.devices, " device", " devices") + ": " + std::to_string(tally.succeeded) +
                       " succeeded, " + std::to_string(tally.failed) + " failed";
    // Reconnects appear only after there was one: 0 adds nothing, 1 adds ", 1 reconnect" and 3 add
    // ", 3 reconnects".
    if (tally.reconnects > 0) line += ", " + Counted(tally.reconnects, " reconnect", " reconnects");
    return line;
}

}  // namespace veltra::production
