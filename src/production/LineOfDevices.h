#pragma once
// One device after another on a port of the production line. Each device is
// flashed (by RUN's download, or through the ROM bootloader) once it answers
// the wake-up; then the line waits until the probes go unanswered (the device
// was taken off the line) before it waits for the next one, so that no device
// is flashed twice by accident.
#include <functional>
#include <optional>
#include <stop_token>

#include "production/DeviceEnd.h"
#include "production/LineOperator.h"
#include "serial/ByteString.h"
#include "serial/SerialPort.h"

namespace veltra::production {

// One device's turn once it has answered the line's wake-up byte: flashes it
// and tells how that ended; or nothing, when it was not flashed (it is no ROM
// bootloader, or the very chip flashed last) and has said so: it is waited off
// the line all the same.
using FlashDevice = std::function<std::optional<DeviceEnd>(int number)>;

// Told as soon as a device's run has ended, after the operator, before the
// line waits for the next one. False ends the line after this device, with a
// file problem when no device failed.
using DeviceEndedHook = std::function<bool(const DeviceEnd& end)>;

// Told before the line waits for each next device: false ends the line (a
// stop, or what the line needs for a device cannot be had, and was told).
using DeviceReadyHook = std::function<bool(std::stop_token stop)>;

// Why a line of devices stopped.
enum class LineEnd {
    Stopped,   // a stop was requested
    PortGone,  // the device behind the port has gone (an adapter pulled out)
    Ended,     // a port that takes no more bytes, or a device end not taken in
};

// How a stretch of the line begins: on a port just opened for the line, or
// on one that has come back. A device may still sit on a port that comes
// back (the one whose download was cut off, its loader in the middle of a
// frame): it is waited off the line first, never flashed again by itself.
enum class LineStart { Fresh, Returned };

// Flashes one device after another on `port` with `flash` until a stop (at
// once while waiting, after the device during its run), a port that takes no
// more bytes or has gone, or a hook that cannot take a device's end in. Counts
// on in `tally`, so that the devices after a reconnect go on numbering from
// those before. A port that has gone is not counted as a failure here: the
// caller may wait for it to come back.
LineEnd RunLineOfDevices(SerialPort& port, LineOperator& op, ByteString& wrs, const FlashDevice& flash,
                         LineTally& tally, std::stop_token stop, LineStart start = LineStart::Fresh,
                         const DeviceEndedHook& deviceEnded = {}, const DeviceReadyHook& ready = {});

}  // namespace veltra::production
