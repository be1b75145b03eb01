#pragma once
// Opening a line's port, and opening it again when it comes back: a port
// whose device has gone (an adapter pulled out, a hub reset by a spark) is
// waited for, so that a glitch does not end the line for the day.
#include <chrono>
#include <stop_token>
#include <string>

#include "production/LineOperator.h"
#include "serial/SerialPort.h"

namespace veltra::production {

// The box of a port that cannot be opened: "COM3: Not available!".
std::string NotAvailable(const std::string& name);

// "Open COM port" for the port the operator named `name` (adapter names
// resolved at this open), with the line `settings`: on failure the port has
// shown why, and the window names the port that failed in a box of its own.
bool OpenDevicePort(SerialPort& port, Operator& op, const std::string& name,
                    const std::string& settings = kDeviceLineSettings);

// Tries to open `name` again four times a second, until it opens, `bound`
// has passed, or a stop is requested. "Back" means the name opens again: a
// device name that reappears, or for usb:SERIAL and usb-path:PATH the same
// adapter under whatever name the system gives it now. Shows the wait and
// says when the port is back; the failed tries stay quiet, and when the port
// does not come back within the bound the boxes of the last try are shown
// with the line that says so. True once it is open.
bool AwaitPortReturn(SerialPort& port, LineOperator& op, const std::string& name, const std::string& settings,
                     std::chrono::seconds bound, std::stop_token stop);

}  // namespace veltra::production
