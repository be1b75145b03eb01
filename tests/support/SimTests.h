#pragma once
// What the simulator's own tests share: the bound of a wait that must merely
// end, a command line parsed as the program parses its own, and a reply's
// bytes.
#include <chrono>
#include <vector>

#include "sim/CommandLine.h"
#include "sim/Personality.h"

namespace veltra::testing {

inline constexpr auto kSimPatience = std::chrono::seconds(10);

// `args` after the program's name.
inline sim::SimCommand ParseSim(std::vector<const char*> args) {
    args.insert(args.begin(), "veltra-sim");
    return sim::ParseSimCommand(static_cast<int>(args.size()), args.data());
}

// A reply's bytes, its pauses left out.
inline ByteString Joined(const sim::Reply& reply) {
    ByteString all;
    for (const sim::Piece& piece : reply) all += piece.bytes;
    return all;
}

}  // namespace veltra::testing
