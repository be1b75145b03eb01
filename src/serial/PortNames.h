#pragma once
// The names an operator gives ports, as a station needs them understood
// before it opens anything: a USB adapter's name ("usb:SERIAL",
// "usb-path:PATH") resolved at each open, and the names that stand for one
// and the same port.
#include <string>
#include <vector>

#include "serial/PortList.h"

namespace veltra {

// What is opened for a port name: a path beginning with '/' as it stands;
// "usb:SERIAL" and "usb-path:PATH" the node of that USB adapter as the system
// names it at this open ("" when no adapter, or more than one, answers to it);
// any other name as the window opens it.
std::string PortDeviceName(const std::string& portName);

// Why a port named by its USB adapter cannot pick one port: adapter names on
// a system that takes none, nothing after "usb:" or "usb-path:", or several
// ports present answering to it (adapters sharing a serial number, or the
// ports of one multi-port adapter), naming those ports; empty when every name
// of `ports` is clear. A name no adapter answers to is clear: it opens like a
// missing port.
std::string UnclearAdapterName(const std::vector<std::string>& ports, const DeviceTree& tree = {});

// Why two names of `ports` stand for one port ("ttyUSB0" and "/dev/ttyUSB0",
// or a link in /dev/serial/by-id and its target), which would put two lines
// on one device; empty when they do not.
std::string SamePortTwice(const std::vector<std::string>& ports);

}  // namespace veltra
