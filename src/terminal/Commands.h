#pragma once
// What veltra-load does for a command line, through the engine and a terminal
// operator: list the ports, send the test block, or load a file once or into
// one device after another.
#include <ostream>
#include <string>

#include <optional>

#include "firmware/FirmwareChoice.h"
#include "firmware/FirmwareImage.h"
#include "production/DeviceSerials.h"
#include "serial/PortList.h"
#include "terminal/CommandLine.h"
#include "terminal/TerminalOperator.h"

namespace veltra::terminal {

// The last column of --list for an adapter whose serial number another
// adapter present reports too: "usb:SERIAL" cannot pick it.
inline constexpr char kSharedSerialMark[] = "duplicate-serial";

// One line of --list, tab-separated: name, device, description (the columns
// of the list before adapters were told apart, kept first for what reads
// them), the adapter's USB serial number, its USB path, its by-id links, its
// by-path links (several separated by a space), then kSharedSerialMark or
// nothing. Columns the system tells nothing for are empty.
std::string PortListLine(const PortEntry& entry);

// "Open File", with the FILE of the command line as the dialog's answer: the
// same checks and the same boxes as in the window. Nothing when refused, with
// the text of the box that said why in `shown`.
FirmwareChoice ChooseCommandFile(const LoadCommand& command, TerminalOperator& op, std::string& shown);

// Where the serial number goes in `image`; nothing, with the problem told
// and in `shown`, when its bytes do not lie inside what the device receives.
std::optional<production::SerialPlace> SerialPlaceIn(const FirmwareImage& image, const production::LineOptions& options,
                                                     TerminalOperator& op, std::string& shown);

// Prints to `out` and `err`; returns the exit code. `columns`: the width of
// the terminal `out` is, where progress and live lines are redrawn in place;
// 0 when it is none. Throws UsageError for a command line that only the
// system can find wrong (two names of one port, an adapter name that several
// ports answer to).
int RunLoadCommand(const LoadCommand& command, std::ostream& out, std::ostream& err, int columns);

}  // namespace veltra::terminal
