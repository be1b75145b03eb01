#include "production/LineOfDevices.h"

#include <chrono>
#include <string>

#include "loader/Download.h"
#include "production/StopPause.h"
#include "protocol/WakeUp.h"

namespace veltra::production {
namespace {

using Clock = std::chrono::steady_clock;

// At most four probes a second. One that finds silence lasts a whole read,
// about this long; an answered one comes back at once and the rest is a pause.
constexpr std::chrono::milliseconds kProbeInterval{250};
// A device counts as taken off when this many probes in a row find silence.
constexpr int kSilentWhenGone = 2;

// PortFailed: the port takes no more bytes, or has gone; either way it has
// told the operator.
enum class Waited { Done, Stopped, PortFailed };
enum class Awaiting { Device, NoDevice };

// What the line sends, and why no device is flashed twice:
// - Waiting for the next device, one 0x7F a probe. Only a reply that begins
//   with 0x79 starts a download, and that reply is the download's wake-up:
//   the blocks follow at once, for a loader may answer the wake-up only once.
// - Waiting for the device just flashed to be taken off, a whole frame's
//   length of 0x7F a probe, and any reply at all means it is still there. A
//   loader that answers every wake-up answers these; one that answered once
//   and now takes every byte as part of a frame receives at least one whole
//   frame a probe, which it refuses (0x7F is no block marker, so it is never
//   taken as a block), and that refusal is its answer. Only silence, twice in
//   a row, counts as taken off.
// A device left on the line therefore keeps the line waiting for it to go, and
// never meets the single wake-up that starts a download.
Waited WaitForLine(SerialPort& port, LineOperator& op, ByteString& wrs, Awaiting awaiting, std::stop_token stop) {
    int silentInARow = 0;
    for (;;) {
        if (stop.stop_requested()) return Waited::Stopped;
        const auto start = Clock::now();
        const ProbeResult probe = ProbeLoader(port, op, wrs, awaiting == Awaiting::Device ? 1 : kFrameSize);
        if (probe == ProbeResult::WriteFailed || probe == ProbeResult::PortLost) return Waited::PortFailed;
        silentInARow = probe == ProbeResult::Silence ? silentInARow + 1 : 0;
        const bool done = awaiting == Awaiting::Device ? probe == ProbeResult::Answered
                                                       : silentInARow >= kSilentWhenGone;
        if (done) return Waited::Done;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + kProbeInterval - Clock::now());
        if (PauseUnlessStopped(stop, left)) return Waited::Stopped;
    }
}

// Watches for a stop while device `number` is flashed, for as long as it
// lives: the front end is told once, and the watch is taken away however the
// turn ends, a throw included.
class StopWatch {
public:
    StopWatch(LineOperator& op, std::stop_token stop, int number) : op_(op) {
        op_.SetOnActivity([this, stop, number] {
            if (noticed_ || !stop.stop_requested()) return;
            noticed_ = true;
            op_.StopNoticed(number);
        });
    }
    ~StopWatch() { op_.SetOnActivity({}); }
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

private:
    LineOperator& op_;
    bool noticed_ = false;
};

}  // namespace

LineEnd RunLineOfDevices(SerialPort& port, LineOperator& op, ByteString& wrs, const FlashDevice& flash,
                         LineTally& tally, std::stop_token stop, LineStart start,
                         const DeviceEndedHook& deviceEnded, const DeviceReadyHook& ready) {
    Waited waited = Waited::Done;
    bool awaitingDevice = start == LineStart::Fresh;
    // What the line waits to be taken off: the device just flashed, or one
    // that was not flashed.
    std::string onTheLine = tally.devices > 0 ? "device " + std::to_string(tally.devices) : std::string{};
    for (;;) {
        if (!awaitingDevice) {
            op.ShowWait(LineWait::Clear, onTheLine.empty() ? "Waiting for the line to be clear"
                                          : "Waiting for " + onTheLine + " to be taken off the line");
            waited = WaitForLine(port, op, wrs, Awaiting::NoDevice, stop);
            if (waited != Waited::Done) break;
        }
        awaitingDevice = false;

        const int number = tally.devices + 1;
        op.SetDevice(number);
        if (ready && !ready(stop)) {
            if (stop.stop_requested()) {
                waited = Waited::Stopped;
                break;
            }
            tally.Fail(Verdict::FileProblem);
            return LineEnd::Ended;
        }
        op.ShowWait(LineWait::Device, "Waiting for the next device");
        waited = WaitForLine(port, op, wrs, Awaiting::Device, stop);
        if (waited != Waited::Done) break;

        std::optional<DeviceEnd> ended;
        {
            const StopWatch watch(op, stop, number);
            ended = flash(number);
        }
        if (!ended) {
            // Not flashed, and said why; it must still go before the next.
            if (port.Lost()) return LineEnd::PortGone;
            if (stop.stop_requested()) return LineEnd::Stopped;
            onTheLine = "the board";
            continue;
        }
        const DeviceEnd& end = *ended;
        tally.Count(end.verdict);
        onTheLine = "device " + std::to_string(number);
        op.DeviceEnded(end);
        const bool taken = !deviceEnded || deviceEnded(end);
        if (!taken) tally.Fail(Verdict::FileProblem);
        // A stop ends the line after the device; so does a port that has
        // gone, and a hook that could not take the device's end in (the
        // record file cannot be written).
        if (!taken || end.endsLine) return LineEnd::Ended;
        if (port.Lost()) return LineEnd::PortGone;
        if (stop.stop_requested()) return LineEnd::Stopped;
        if (end.verdict == Verdict::PortProblem) {
            tally.Fail(Verdict::PortProblem);
            return LineEnd::Ended;
        }
    }
    if (waited == Waited::Stopped) {
        op.StoppedWhileWaiting();
        return LineEnd::Stopped;
    }
    if (port.Lost()) return LineEnd::PortGone;
    tally.Fail(Verdict::PortProblem);
    return LineEnd::Ended;
}

}  // namespace veltra::production
