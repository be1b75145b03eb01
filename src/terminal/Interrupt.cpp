/*
 * Runs the wait on its own thread; the destructor ends the wait before joining, so destruction
 * needs no interrupt.
 */
#include "terminal/Interrupt.h"

namespace veltra::terminal {

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
    platform::PrepareInterruptWait();
    thread_ = std::jthread([this] {
        if (platform::WaitForInterrupt()) onInterrupt_();
    });
}

InterruptWatch::~InterruptWatch() {
    platform::EndInterruptWait();
    thread_.join();
}

}  // namespace veltra::terminal
