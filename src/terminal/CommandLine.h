#pragma once
// The command line of veltra-load.
#include <stdexcept>
#include <string>
#include <vector>

#include "production/LineOptions.h"
#include "usage/Usage.h"

namespace veltra::terminal {

enum class Action { Download, List, TestBlock, Help, Version };
enum class Verbosity { Quiet, Normal, Verbose };

struct LoadCommand {
    Action action = Action::Download;
    // The ports, in the order given; several only with --loop, a line of
    // devices on each. COM1: is the first entry of the window's port list.
    std::vector<std::string> ports{"COM1:"};
    Verbosity verbosity = Verbosity::Normal;
    bool loop = false;
    // Operation, wait, reconnect, file, log, ROM settings; a kept backup is
    // written back with --restore-eeprom.
    production::LineOptions line = [] {
        production::LineOptions options;
        options.restoreWith = "--restore-eeprom";
        return options;
    }();

    // The port of a run on one port.
    const std::string& Port() const { return ports.front(); }
};

// The speeds --baud takes.
using production::kRomBauds;

// What the program says about a command line it cannot take; ends it with
// the usage exit code.
class UsageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What veltra-load tells of its use, made from its table of options: --help
// and the manual page are written from it.
const usage::Usage& LoadUsage();
// The text of --help: the options and the exit codes.
extern const std::string kLoadUsage;
// The line of --version: the program, the product and its version.
extern const char* const kLoadVersion;

// `args` without the program's own name. Throws UsageError naming what is wrong.
LoadCommand ParseLoadCommand(const std::vector<std::string>& args);

}  // namespace veltra::terminal
