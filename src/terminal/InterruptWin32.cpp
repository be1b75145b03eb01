#include <windows.h>

#include <atomic>

#include "terminal/Interrupt.h"

namespace veltra::terminal {
namespace {

std::atomic<bool> interrupted{false};
HANDLE wakeEvent = nullptr;  // set by the first interrupt, for the watch waiting on it
HANDLE endEvent = nullptr;   // ends the watch's wait without an interrupt

// Runs on a thread that the system starts for the console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // The second one goes on to the system's handler, which ends the program.
            if (interrupted.exchange(true)) return FALSE;
            if (wakeEvent != nullptr) ::SetEvent(wakeEvent);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void CatchInterrupts() {
    if (wakeEvent == nullptr) wakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

namespace platform {

void PrepareInterruptWait() {
    if (endEvent == nullptr) endEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (endEvent != nullptr) ::ResetEvent(endEvent);
}

bool WaitForInterrupt() {
    if (endEvent == nullptr) return false;
    const HANDLE events[2] = {endEvent, wakeEvent};
    const DWORD count = wakeEvent == nullptr ? 1 : 2;
    return ::WaitForMultipleObjects(count, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

void EndInterruptWait() {
    if (endEvent != nullptr) ::SetEvent(endEvent);
}

}  // namespace platform

}  // namespace veltra::terminal
