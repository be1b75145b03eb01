/*
 * Builds veltra-sim's usage description from one table of option texts, and turns argv into a
 * SimCommand. ParseSimCommand reads the arguments in one pass. It fills the loader, ROM and device
 * option groups and remembers which loader-only or ROM-only option came last. After the loop it
 * checks the combinations: where to appear, which device is played, and whether the chip ID fits
 * in memory. Any bad value or combination throws std::invalid_argument naming the option. The
 * helpers Count, Milliseconds, Address and HexBytes each turn one option value into a number or
 * bytes, or throw.
 */
#include "sim/CommandLine.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace veltra::sim {

namespace {

// The options as --help shows them, in its order; ParseSimCommand below reads
// them.
const usage::OptionText kOptions[] = {
    {"--port", "NAME",
     "port of the program's list to appear on: COMn: or an\n"
     "adapter name such as ttyUSB0 (default COM3:, i.e.\n"
     "/dev/ttyS2; a device node there is moved aside and\n"
     "put back at the end; needs root)"},
    {"--link", "PATH",
     "publish the pseudo-terminal as a symlink at PATH\n"
     "instead (any folder the user may write to; no root\n"
     "needed); the link is removed at the end"},
    {"--attach", "PATH",
     "play on the existing terminal PATH instead (such as\n"
     "the host side of a virtual machine's serial line,\n"
     "/dev/pts/N), set raw at 19200 8N1; nothing is\n"
     "published"},
    {"--rom", "",
     "play the microcontroller's ROM bootloader instead of\n"
     "the device's own loader"},
    {"--echo", "",
     "play a loopback plug instead: every byte received is\n"
     "sent back as it came"},
    {"--handshake-attempt", "N", "answer the wake-up 0x7F only on attempt N"},
    {"--refuse-block", "K", "refuse block K (loader only)"},
    {"--split-block", "K", "answer block K in two pieces, 80 ms apart (loader only)"},
    {"--silent-from", "K", "answer nothing from block K on (loader only)"},
    {"--garbage-block", "K", "answer block K with garbage (loader only)"},
    {"--wake-once", "",
     "answer the wake-up once only: awake, every byte is\n"
     "part of a block frame, 0x7F too (loader only)"},
    {"--program-ms", "N",
     "acknowledge each record written only N ms later, as\n"
     "the chip takes to program it (ROM only; default 0)"},
    {"--erase-ms", "N",
     "acknowledge the erase only N ms later (ROM only;\n"
     "default 0)"},
    {"--refuse-write-at", "ADDR",
     "refuse the record written at ADDR and keep the memory\n"
     "there (ROM only; ADDR in hex with 0x, or decimal)"},
    {"--corrupt-write-at", "ADDR",
     "acknowledge the record written at ADDR but store its\n"
     "first byte inverted, for a read-back to find (ROM only)"},
    {"--chip-id", "HEX",
     "the chip's unique ID, 1 to 256 bytes in hex digits;\n"
     "no erase or write changes it (ROM only; default\n"
     "001700420956543438333035)"},
    {"--chip-id-at", "ADDR",
     "where Read Memory finds the ID (ROM only; default\n"
     "0x48CD)"},
    {"--protected", "",
     "read-out protection: Read Memory is refused at its\n"
     "command; Get, erase and writes go on (ROM only)"},
    {"--calibration", "",
     "the EEPROM holds calibration at 0x04000..0x043FF, a\n"
     "fixed pattern free of 0x5A, 0x00 and 0xFF, until an\n"
     "erase clears it (ROM only)"},
    {"--pace", "",
     "play the line timing at the speed the program set\n"
     "(with --attach at 19200 baud: the far end's speed\n"
     "cannot be seen there)"},
    {"--save", "FILE",
     "at the end write what was loaded: the data of the\n"
     "accepted blocks (whole blocks, the last one padded),\n"
     "or with --rom the memory 0x04000..0x27FFF (the chip\n"
     "ID and the EEPROM included), or with\n"
     "--echo every byte received"},
    {"--help", "", "this text"},
};

}  // namespace

// The lambda builds the Usage once, on the first call, and later calls return that same object, so
// --help and the manual page read the same text. Because it is a function-local static, it is
// initialised on first use, which lets namespace-scope initialisers such as kSimUsage call it
// during static initialisation.
const usage::Usage& SimUsage() {
    static const usage::Usage sim = [] {
        usage::Usage usage;
        usage.program = "veltra-sim";
        usage.summary = "a measuring device played on a pseudo-terminal";
        usage.forms = {"[options]"};
        usage.description =
            "Plays the measuring device at the far end of a pseudo-terminal published as\n"
            "a serial device, so that the program can be tried without hardware.\n";
        // The table is copied whole and in order, so the options appear in kOptions' order
        // wherever this Usage is printed.
        usage.options.assign(std::begin(kOptions), std::end(kOptions));
        usage.helpColumn = 26;
        usage.helpGap = 2;
        usage.notes = "Ctrl-C or SIGTERM ends it, removes the link and restores the device name.\n";
        return usage;
    }();
    return sim;
}

// Formatted once during static initialisation; main prints it unchanged for --help.
const std::string kSimUsage = usage::HelpText(SimUsage());

namespace {

// std::stoi skips leading whitespace, accepts a sign and reports how many characters it used. It
// throws when there are no digits or the value is out of range; both cases are folded into used =
// 0, so one message covers every failure. Example: "3x" parses 3 with used = 1, text[1] is 'x',
// and it is refused. "0" and "-2" parse fine but fail value < 1.
int Count(const std::string& option, const char* text) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || text[used] != '\0' || value < 1) {
        throw std::invalid_argument(option + " wants a whole number from 1 up, not \"" + text + "\"");
    }
    return value;
}

// from_chars takes no leading whitespace or '+', only an optional '-'. It must consume the whole
// text, so "" and "12ms" are refused. Overflow sets an error, and "-5" parses but fails value < 0.
// Example: "250" gives 250.
int Milliseconds(const std::string& option, const char* text) {
    int value = -1;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || stop != end || value < 0) {
        throw std::invalid_argument(option + " wants a whole number of milliseconds from 0 up, not \"" + text + "\"");
    }
    return value;
}

// A "0x" or "0X" prefix is stripped and switches to base 16; anything else is read as decimal, so
// "010" is ten and "0x1A" is 26. from_chars into an unsigned type takes no minus sign, and a value
// beyond 32 bits is an error.
std::uint32_t Address(const std::string& option, const char* text) {
    std::string_view digits(text);
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // digits.empty() catches "0x" alone, which has nothing left after the prefix.
    if (digits.empty() || error != std::errc{} || stop != digits.data() + digits.size()) {
        throw std::invalid_argument(option + " wants an address, in hex with 0x or decimal, not \"" + text + "\"");
    }
    return value;
}

// Two hex digits a byte, nothing else.
ByteString HexBytes(const std::string& option, const char* text) {
    const std::string_view digits(text);
    const auto refused = [&] {
        return std::invalid_argument(option + " wants 1 to 256 bytes in hex digits, two a byte, not \"" + text + "\"");
    };
    // The length is checked before parsing, so the loop always reads whole pairs: "ABC" (odd), ""
    // and more than 512 digits all stop here.
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 2 * 256) throw refused();
    ByteString bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t value = 0;
        // Each pair is parsed within its own two characters, upper or lower case. The stop check
        // refuses a pair such as "1g", where only one digit was read.
        const auto [stop, error] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        if (error != std::errc{} || stop != digits.data() + i + 2) throw refused();
        AppendByte(bytes, value);
    }
    return bytes;
}

}  // namespace

// Later values overwrite earlier ones, so a repeated option keeps its last value. All the
// combination checks come after the loop, so the order of the options does not matter.
SimCommand ParseSimCommand(int argc, const char* const* argv) {
    SimCommand command;
    // The program runs in another process, and refuses a line that another
    // process holds open: the device must not hold its own.
    command.device.holdLine = false;
    // Set by any loader-only option. loaderOption keeps the last such option's name for the
    // message, so when several are given only the last is named.
    bool loaderOnly = false;
    std::string loaderOption;
    std::string romOption;  // the last option given that only the ROM bootloader plays
    // command.port has a default, so its value cannot tell whether --port was given; this flag
    // can.
    bool portGiven = false;
    bool handshakeGiven = false;
    std::string chipIdAt;  // as given, for the message when the ID does not fit there
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument as this option's value by advancing i, so the loop never reads
        // it as an option. A value that starts with "--" is still taken: "--save --rom" saves to a
        // file named "--rom".
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw std::invalid_argument(option + " wants a value");
            return argv[++i];
        };
        // Shared by the four block options: each takes a count from 1 up and marks the command as
        // loader-only.
        const auto block = [&](int& field) {
            field = Count(option, value());
            loaderOnly = true;
            loaderOption = option;
        };
        // -h is accepted as well, though the table lists only --help.
        if (option == "--help" || option == "-h") {
            command.help = true;
        } else if (option == "--port") {
            // The name is not checked here; Run looks it up with DefaultDeviceName and reports a
            // name that is not on the list.
            command.port = value();
            portGiven = true;
        } else if (option == "--link") {
            command.link = value();
            // An empty link means "publish at the port's device node", so "" must be refused here
            // rather than silently falling back to the port.
            if (command.link.empty()) throw std::invalid_argument("--link wants a path, not \"\"");
        } else if (option == "--attach") {
            command.attach = value();
            if (command.attach.empty()) throw std::invalid_argument("--attach wants a path, not \"\"");
        } else if (option == "--rom") {
            command.rom = true;
        } else if (option == "--echo") {
            command.echo = true;
        } else if (option == "--handshake-attempt") {
            // The same attempt number goes to the loader and to the ROM bootloader's sync. It is
            // therefore neither loader-only nor ROM-only; handshakeGiven is used only for the
            // --echo check.
            command.loader.handshakeAttempt = Count(option, value());
            handshakeGiven = true;
            command.romOptions.syncAttempt = command.loader.handshakeAttempt;
        } else if (option == "--refuse-block") {
            block(command.loader.refuseBlock);
        } else if (option == "--split-block") {
            block(command.loader.splitBlock);
        } else if (option == "--silent-from") {
            block(command.loader.silentFromBlock);
        } else if (option == "--garbage-block") {
            block(command.loader.garbageBlock);
        } else if (option == "--wake-once") {
            command.loader.wakeOnce = true;
            loaderOnly = true;
            loaderOption = option;
        } else if (option == "--program-ms") {
            command.romOptions.programTime = std::chrono::milliseconds(Milliseconds(option, value()));
            romOption = option;
        } else if (option == "--erase-ms") {
            command.romOptions.eraseTime = std::chrono::milliseconds(Milliseconds(option, value()));
            romOption = option;
        } else if (option == "--refuse-write-at") {
            command.romOptions.refuseWriteAt = Address(option, value());
            romOption = option;
        } else if (option == "--corrupt-write-at") {
            command.romOptions.corruptWriteAt = Address(option, value());
            romOption = option;
        } else if (option == "--chip-id") {
            command.romOptions.chipId = HexBytes(option, value());
            romOption = option;
        } else if (option == "--chip-id-at") {
            // The text is kept as given so that the room check after the loop can quote it.
            chipIdAt = value();
            command.romOptions.chipIdAt = Address(option, chipIdAt.c_str());
            romOption = option;
        } else if (option == "--protected") {
            command.romOptions.readProtected = true;
            romOption = option;
        } else if (option == "--calibration") {
            command.romOptions.calibration = RomBootloaderDevice::CalibrationPattern();
            romOption = option;
        } else if (option == "--pace") {
            command.device.paceLine = true;
        } else if (option == "--save") {
            command.saveFile = value();
        } else {
            // Anything else, a bare word included, is refused.
            throw std::invalid_argument("unknown option " + option);
        }
    }
    if (portGiven && !command.link.empty()) throw std::invalid_argument("--port and --link both say where to appear: give one");
    // By this point at most one of --port and --link was given (the line above throws otherwise),
    // so the message names that one.
    if (!command.attach.empty() && (portGiven || !command.link.empty())) {
        throw std::invalid_argument("--attach plays on an existing terminal: not with " +
                                    std::string(portGiven ? "--port" : "--link"));
    }
    if (command.echo && command.rom) throw std::invalid_argument("--echo and --rom are two different devices: choose one");
    if (command.echo && loaderOnly) throw std::invalid_argument(loaderOption + " is for the device's loader, not with --echo");
    if (command.echo && handshakeGiven) throw std::invalid_argument("--handshake-attempt is for the loaders, not with --echo");
    if (command.rom && loaderOnly) throw std::invalid_argument(loaderOption + " is for the device's loader, not with --rom");
    // romOption is set by any ROM-only option. Since --echo with --rom is already refused, "--echo
    // --erase-ms 5" ends up here and reports --erase-ms.
    if (!command.rom && !romOption.empty()) throw std::invalid_argument(romOption + " is for the ROM bootloader: give --rom too");
    const RomOptions& rom = command.romOptions;
    using Rom = RomBootloaderDevice;
    // The check needs both --chip-id and --chip-id-at, so it runs after the loop. It also runs
    // without --rom, against the default ID and address. The ID's first byte must be at or after
    // kMemoryStart, and the address may be at most kMemoryEnd minus the ID's length.
    if (rom.chipIdAt < Rom::kMemoryStart || rom.chipIdAt > Rom::kMemoryEnd - rom.chipId.size()) {
        throw std::invalid_argument("--chip-id-at " + chipIdAt + " leaves no room for the chip ID's " +
                                    std::to_string(rom.chipId.size()) + " bytes inside 0x04000..0x27FFF");
    }
    // The program sets the speed on a pty of the device's own; an attached
    // line's far end is set where nobody here can see it.
    if (command.device.paceLine) command.device.baud = command.attach.empty() ? 0 : 19200;
    return command;
}

}  // namespace veltra::sim
