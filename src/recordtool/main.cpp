// veltra-records: the records database of a production line from a
// terminal: its tables, its serial number pools, its report.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "recordtool/RecordsCommandLine.h"
#include "recordtool/RecordsCommands.h"
#include "terminal/Console.h"

int main(int argc, char** argv) {
    using namespace veltra::recordtool;
    // Pool names and the report's texts are UTF-8, as the database keeps
    // them: on Windows argv and the console speak the ANSI code page.
    veltra::terminal::PrepareConsole();
    try {
        const RecordsCommand command = ParseRecordsCommand(veltra::terminal::Utf8Arguments(argc, argv));
        return RunRecordsCommand(command, std::cout, std::cerr);
    } catch (const UsageError& e) {
        std::cerr << "veltra-records: " << e.what() << " (--help lists the commands and options)\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "veltra-records: " << e.what() << '\n';
        return kExitRefused;
    }
}
