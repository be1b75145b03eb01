#pragma once
// Ctrl-C (SIGINT) and SIGTERM, on Windows Ctrl-C, Ctrl-Break and closing the
// console, as a request to stop: the first one asks every line to stop where
// it may; a second one ends the program at once, the system's way. One side
// per platform.
#include <functional>
#include <thread>

namespace veltra::terminal {

// From now on the first interrupt is only noted. Called once, before any
// thread of the run starts.
void CatchInterrupts();

// Calls `onInterrupt` once, on a thread of its own, when the first interrupt
// comes (also when it came before the watch began); nothing once the watch
// has ended. The watch ends with the object.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    std::function<void()> onInterrupt_;
    std::jthread thread_;
};

namespace platform {

// Readies the wait (before the watch's thread starts), forgetting an end
// asked of an earlier watch. Waits until the first interrupt has come (true)
// or EndInterruptWait is called (false).
void PrepareInterruptWait();
bool WaitForInterrupt();
void EndInterruptWait();

}  // namespace platform

}  // namespace veltra::terminal
