#include "production/PortOpening.h"

#include <algorithm>

#include "production/StopPause.h"
#include "production/Words.h"
#include "serial/PortNames.h"

namespace veltra::production {
namespace {

using Clock = std::chrono::steady_clock;

// An adapter that comes back is found within a quarter of a second; a try
// that finds nothing costs a failed open, nothing on the line.
constexpr std::chrono::milliseconds kTryInterval{250};

}  // namespace

std::string NotAvailable(const std::string& name) { return name + " Not available!"; }

bool OpenDevicePort(SerialPort& port, Operator& op, const std::string& name, const std::string& settings) {
    port.SetDeviceNameMap(PortDeviceName);
    if (port.OpenPort(name, settings)) return true;
    op.ShowMessage({NotAvailable(name), MessageIcon::None, {}});
    return false;
}

bool AwaitPortReturn(SerialPort& port, LineOperator& op, const std::string& name, const std::string& settings,
                     std::chrono::seconds bound, std::stop_token stop) {
    // The loss released the port already; a close keeps it so for certain.
    port.ClosePort();
    op.ShowWait(LineWait::PortGone, "port gone, waiting up to " + std::to_string(bound.count()) + " s for it to come back");
    const auto start = Clock::now();
    const auto deadline = start + bound;
    bool back = false;
    while (!stop.stop_requested()) {
        op.HoldMessages(true);
        if (OpenDevicePort(port, op, name, settings)) {
            back = true;
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || PauseUnlessStopped(stop, std::min(kTryInterval, left))) break;
    }
    op.HoldMessages(false);
    if (back) {
        op.Say("port back as " + PortDeviceName(name) + " after " + SecondsText(Clock::now() - start));
        return true;
    }
    if (stop.stop_requested()) {
        op.StoppedWhileWaiting();
        op.Complain("Interrupted: the port " + name + " has not come back");
        return false;
    }
    op.ShowHeldMessages();
    op.Complain("The port " + name + " has not come back within " + std::to_string(bound.count()) + " s");
    return false;
}

}  // namespace veltra::production
