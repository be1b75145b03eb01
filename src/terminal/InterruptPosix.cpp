#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "terminal/Interrupt.h"

namespace veltra::terminal {
namespace {

// The handler's byte wakes the watch waiting on the other end.
int wakePipe[2] = {-1, -1};
// A byte here ends the watch's wait without an interrupt.
int endPipe[2] = {-1, -1};

void OnInterrupt(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void CatchInterrupts() {
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The handler is taken away after the first signal: the second one ends
    // the program.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (const int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

namespace platform {

void PrepareInterruptWait() {
    if (endPipe[0] < 0 && ::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    char byte = 0;
    while (::read(endPipe[0], &byte, 1) > 0) {
    }
}

bool WaitForInterrupt() {
    if (endPipe[0] < 0) return false;
    // Without a wake pipe (CatchInterrupts not called, or failed) only the end comes.
    pollfd fds[2] = {{endPipe[0], POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, wakePipe[0] < 0 ? 1 : 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[0].revents & POLLIN) != 0) break;
        if ((fds[1].revents & POLLIN) != 0) return true;
    }
    return false;
}

void EndInterruptWait() {
    if (endPipe[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(endPipe[1], &byte, 1);
}

}  // namespace platform

}  // namespace veltra::terminal
