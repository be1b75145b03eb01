#include "serial/PortNames.h"

#include <filesystem>
#include <system_error>

#include "serial/SerialPort.h"

namespace veltra {
namespace {

// "A", "A and B", "A, B and C".
std::string Enumeration(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// Why the ports an adapter name matched cannot be told apart by it.
std::string SeveralPorts(const std::string& portName, const std::vector<PortEntry>& ports) {
    std::vector<std::string> named;
    bool oneAdapter = true;
    for (const PortEntry& port : ports) {
        named.push_back(port.name + " (" + port.device + " at USB " + port.usbPath + ")");
        oneAdapter = oneAdapter && port.usbPath == ports.front().usbPath;
    }
    if (oneAdapter) {
        return "--port " + portName + ": the adapter at USB " + ports.front().usbPath + " has several ports, " +
               Enumeration(named) + "; name one by its /dev/serial/by-id link";
    }
    return "--port " + portName + ": adapters " + Enumeration(named) + " report the same serial number " +
           ports.front().usbSerial + "; name one by its USB path (usb-path:" + ports.front().usbPath + ")";
}

}  // namespace

std::string PortDeviceName(const std::string& portName) {
    if (!portName.empty() && portName.front() == '/') return portName;
    // Looked for anew at each open: after a re-plug the adapter's node may
    // have another name.
    if (IsAdapterName(portName)) return AdapterNode(portName);
    return DefaultDeviceName(portName);
}

std::string UnclearAdapterName(const std::vector<std::string>& ports, const DeviceTree& tree) {
    for (const std::string& name : ports) {
        if (!IsAdapterName(name)) continue;
        if (const std::string refused = AdapterNamesRefused(); !refused.empty()) return "--port " + name + ": " + refused;
        if (name == kUsbSerialPrefix) return "--port usb: wants the adapter's serial number after usb:";
        if (name == kUsbPathPrefix) return "--port usb-path: wants the adapter's USB path after usb-path: (1-1.2)";
        const std::vector<PortEntry> matching = PortsOfAdapter(name, tree);
        if (matching.size() > 1) return SeveralPorts(name, matching);
    }
    return {};
}

std::string SamePortTwice(const std::vector<std::string>& ports) {
    std::vector<std::string> devices;
    for (const std::string& name : ports) {
        std::string device = PortDeviceName(name);
        std::error_code error;
        if (!device.empty() && device.front() == '/') {
            const std::filesystem::path real = std::filesystem::weakly_canonical(device, error);
            if (!error) device = real.string();
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // A name that stands for nothing now (an adapter not plugged in
            // yet) cannot be told from another such name; each fails to open.
            if (!device.empty() && devices[i] == device) {
                return "--port " + ports[i] + " and --port " + name + " are the same port (" + device + ")";
            }
        }
        devices.push_back(device);
    }
    return {};
}

}  // namespace veltra
