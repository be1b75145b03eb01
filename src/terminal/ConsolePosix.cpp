/*
 * POSIX side of the console: the width comes from TIOCGWINSZ on standard output, there is no
 * preparation, SIGXFSZ is ignored so an over-limit write fails with an error, and argv is taken as
 * it stands.
 */
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include "terminal/Console.h"

namespace veltra::terminal {

int TerminalColumns() {
    if (::isatty(STDOUT_FILENO) != 1) return 0;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

void PrepareConsole() {}

void KeepRunningPastFileSizeLimit() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace veltra::terminal
