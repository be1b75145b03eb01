#include "production/LineOptions.h"

#include "serial/SerialPort.h"

namespace veltra::production {

const char* OperationName(Operation operation) {
    switch (operation) {
        case Operation::Download: return "download";
        case Operation::Rom: return "rom";
        case Operation::RestoreEeprom: return "restore-eeprom";
    }
    return "download";
}

std::string LineSettings(const LineOptions& options) {
    if (!options.ThroughRom()) return kDeviceLineSettings;
    return std::to_string(options.baud) + ",n,8,1";
}

}  // namespace veltra::production
