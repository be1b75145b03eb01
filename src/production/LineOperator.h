#pragma once
// The front end of a port's line, beside the operator of every operation:
// what the line of devices says as it goes. Each port has its own; the line
// calls it from the thread it runs on.
#include <cstddef>
#include <functional>
#include <string>

#include "production/DeviceEnd.h"
#include "serial/Operator.h"

namespace veltra::production {

// What a line waits for, so that a front end can show each wait its own way
// without reading the words.
enum class LineWait {
    Clear,     // the device just flashed (or one not flashed) to be taken off the line
    Device,    // the next device to be put on the line
    Serials,   // serial numbers from the database
    PortGone,  // the port that has gone to come back, within the line's reconnect
};

class LineOperator : public Operator {
public:
    // A line of the engine's own that stays: "EEPROM kept in ...", "port back as ...".
    virtual void Say(const std::string& line) = 0;
    // A problem the operator must read: the record file cannot be written, a
    // backup cannot be kept, the port has not come back.
    virtual void Complain(const std::string& line) = 0;
    // What the line waits for now, and its words; replaced by the next.
    virtual void ShowWait(LineWait what, const std::string& line) = 0;
    // The port's line has ended: what it came to, in place of what it was doing.
    virtual void ShowEnded(const std::string& line) = 0;
    // The number of the device the line works on or waits for now.
    virtual void SetDevice(int number) = 0;
    // A device's run has ended: told once the run is over, before the record
    // is written and before the line waits for the next device.
    virtual void DeviceEnded(const DeviceEnd& end) = 0;
    // A single run (no line of devices) has ended: told before its record is
    // written.
    virtual void SingleRunEnded(const DeviceEnd& end) = 0;
    // The progress of a ROM bootloader run: `done` of `total` records
    // `what` ("written", "read back").
    virtual void ShowRecords(const std::string& what, std::size_t done, std::size_t total) = 0;
    // What the hidden EEPROM box holds for a ROM bootloader run.
    virtual void SetEeprom(bool on) = 0;
    // While held, boxes are kept instead of shown: the opens tried while a
    // port is awaited would otherwise show one failure a try. Holding again
    // forgets the boxes kept; ShowHeldMessages shows them.
    virtual void HoldMessages(bool hold) = 0;
    virtual void ShowHeldMessages() = 0;
    // Called at every call of the operator, so that the line can notice a
    // stop while a device is being flashed; empty to stop calling.
    virtual void SetOnActivity(std::function<void()> onActivity) = 0;
    // A stop was asked while device `number` is flashed: the line ends after it.
    virtual void StopNoticed(int number) = 0;
    // The line broke on something it did not expect (`what`); it has ended.
    virtual void LineBroke(const std::string& what) = 0;
    // The line stopped while it waited: a device's run was not cut short.
    virtual void StoppedWhileWaiting() {}
};

}  // namespace veltra::production
