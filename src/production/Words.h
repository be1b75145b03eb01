#pragma once
// How the line words what it has to say, the same on every front end.
#include <chrono>
#include <string>

#include "serial/ByteString.h"
#include "serial/Operator.h"

namespace veltra::production {

// A box text as one line: its line breaks become " — ".
std::string OneLine(const std::string& text);

// A box as one line for a front end with nobody to click it away:
// "caption: text", or the text alone without a caption.
std::string BoxLine(const Message& message);

// A Retry question nobody is there to answer, as its line: the text and " — no".
std::string UnansweredRetry(const std::string& text);

// "3.4 s": a time to a tenth of a second.
std::string SecondsText(std::chrono::duration<double> elapsed);

// "0a1bff": two lowercase hex digits a byte, as the records' sha256.
std::string LowerHex(const ByteString& bytes);

}  // namespace veltra::production
