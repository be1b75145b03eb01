#pragma once
// A pause that a stop request ends at once: the line's waits between probes
// and between tries of a port that has gone.
#include <chrono>
#include <stop_token>

namespace veltra::production {

// Sleeps for `pause`, or less when a stop is requested meanwhile; true when
// one has been.
bool PauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds pause);

}  // namespace veltra::production
