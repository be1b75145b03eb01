/*
 * Turns box texts, times and hashes into the single-line words the line reports, so every front
 * end shows them alike.
 */
#include "production/Words.h"

#include <cstdio>

namespace veltra::production {
namespace {

// Only spaces and tabs are trimmed; OneLine has already taken out the line breaks.
std::string TrimEnd(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

}  // namespace

std::string BoxLine(const Message& message) {
    const std::string text = OneLine(message.text);
    return message.caption.empty() ? text : message.caption + ": " + text;
}

std::string UnansweredRetry(const std::string& text) { return OneLine(text) + " \xE2\x80\x94 no"; }

// A run of breaks becomes one separator, and breaks before any text or at the end leave none: "a
// \r\n\nb\n" gives "a — b", the space before the break trimmed.
std::string OneLine(const std::string& text) {
    std::string line;
    bool pendingBreak = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            pendingBreak = true;
            continue;
        }
        if (pendingBreak && !line.empty()) line = TrimEnd(std::move(line)) + " \xE2\x80\x94 ";  // " — "
        pendingBreak = false;
        line += c;
    }
    return TrimEnd(std::move(line));
}

// The buffer is far larger than any duration this format can print needs.
std::string SecondsText(std::chrono::duration<double> elapsed) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f s", elapsed.count());
    return text;
}

// Each byte splits into its high and low four bits, high first: 0x0a gives "0a", and an empty
// string gives empty text.
std::string LowerHex(const ByteString& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace veltra::production
